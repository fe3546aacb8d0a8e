/*
 * Exercises Bridge, the JSON-RPC 2.0 dispatcher. add registers a method with positional parameters
 * (a name, optionally with a default) and a handler returning Json. handle takes one message text
 * and returns answer text, or nothing for a notification. add_deferred handlers get a Respond that
 * can answer now or later, or send notes first. Answers not returned by handle go through a reply
 * callback passed to it, and Bridge::notification builds server-sent messages.
 */
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/coded_error.hpp"
#include "project/json_io.hpp"

namespace folio::app {
namespace {

// A small table shaped like the real one: defaults, a failing operation, one without result.
class BridgeTest : public ::testing::Test {
  protected:
    // ping takes no arguments, and fail throws. remember returns null and records its argument,
    // which lets tests see that a notification ran.
    void SetUp() override {
        bridge.add("ping", {}, [](const std::vector<Json>&) -> Json { return "pong"; });
        // "first" is required; "second" gets "default" when the caller leaves it out.
        bridge.add("echo", {{"first"}, {"second", "default"}},
                   [](const std::vector<Json>& a) -> Json {
                       return Json::array({a[0], a[1]});
                   });
        bridge.add("fail", {},
                   [](const std::vector<Json>&) -> Json { throw std::runtime_error("disk full"); });
        bridge.add("remember", {{"value"}}, [this](const std::vector<Json>& a) -> Json {
            remembered.push_back(a[0]);
            return nullptr;
        });
    }

    // handle returns nothing for notifications; call maps that to JSON null so every test compares
    // a json value.
    nlohmann::json call(std::string_view message) {
        const auto answer = bridge.handle(message);
        if (!answer) {
            return nullptr;
        }
        return nlohmann::json::parse(*answer);
    }

    Bridge bridge;
    std::vector<Json> remembered;
};

// The id comes back as sent, whether a number, a string or null. A null id is still a call and
// gets an answer, and a null result is still present.
TEST_F(BridgeTest, AnswersCallsWithTheirId) {
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
              nlohmann::json::parse(R"({"jsonrpc":"2.0","id":7,"result":"pong"})"));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":"a","method":"ping","params":[]})")["id"], "a");
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":null,"method":"ping"})")["result"], "pong");
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"remember","params":[5]})")["result"],
              nullptr);
}

// Only a missing trailing argument gets its default; an explicit null is kept.
TEST_F(BridgeTest, FillsDefaultsOfMissingTrailingArguments) {
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["x"]})")["result"],
              nlohmann::json::parse(R"(["x","default"])"));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["x",null]})")["result"],
              nlohmann::json::parse(R"(["x",null])"));
}

// Every row must yield an error object without result. The id is echoed when it could be read, and
// null when the text does not parse, is not an object, or the id itself is an object. Params must
// be a positional array of the right length, since objects and strings are refused. A string with
// an invalid UTF-8 byte is a parse error.
TEST_F(BridgeTest, ErrorCodes) {
    struct Case {
        const char* message;
        int code;
        nlohmann::json id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"nope"})", METHOD_NOT_FOUND, 1},
        {R"({"jsonrpc":"2.0","id":2,"method":"echo"})", INVALID_PARAMS, 2},
        {R"({"jsonrpc":"2.0","id":3,"method":"echo","params":[1,2,3]})", INVALID_PARAMS, 3},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})", INVALID_PARAMS, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":"echo","params":{"first":1}})", INVALID_PARAMS, 5},
        {R"({"jsonrpc":"2.0","id":6,"method":"echo","params":"x"})", INVALID_PARAMS, 6},
        {R"({"jsonrpc":"2.0","id":7,"method":"fail"})", OPERATION_FAILED, 7},
        {R"({"jsonrpc":"2.0","id":8,"method":5})", INVALID_REQUEST, 8},
        {R"({"jsonrpc":"1.0","id":9,"method":"ping"})", INVALID_REQUEST, 9},
        {R"({"id":10,"method":"ping"})", INVALID_REQUEST, 10},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", INVALID_REQUEST, nullptr},
        {R"({"jsonrpc":"2.0","method":5})", INVALID_REQUEST, nullptr},
        {R"([1,2])", INVALID_REQUEST, nullptr},
        {R"([])", INVALID_REQUEST, nullptr},
        {R"("ping")", INVALID_REQUEST, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", PARSE_ERROR, nullptr},
        {"", PARSE_ERROR, nullptr},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"echo\",\"params\":[\"\xff\"]}", PARSE_ERROR,
         nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.message);
        ASSERT_TRUE(answer.is_object()) << c.message;
        EXPECT_EQ(answer["jsonrpc"], "2.0") << c.message;
        EXPECT_EQ(answer["id"], c.id) << c.message;
        EXPECT_FALSE(answer.contains("result")) << c.message;
        EXPECT_EQ(answer["error"]["code"], c.code) << c.message;
        EXPECT_TRUE(answer["error"]["message"].is_string()) << c.message;
    }
    // The text of a thrown exception becomes error.message.
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":7,"method":"fail"})")["error"]["message"], "disk full");
}

TEST_F(BridgeTest, RefusesJsonNestedDeeperThanTheLimit) {
    auto nested = [](int depth) {
        return R"({"jsonrpc":"2.0","id":1,"method":"remember","params":[)" +
               std::string(depth, '[') + std::string(depth, ']') + "]}";
    };
    // The params array and the object around it count as two levels.
    EXPECT_EQ(call(nested(project::MAX_JSON_DEPTH - 2))["result"], nullptr);
    EXPECT_EQ(call(nested(project::MAX_JSON_DEPTH - 1))["error"]["code"], PARSE_ERROR);
    // Input nested far deeper gets the same parse error.
    EXPECT_EQ(call(nested(100000))["error"]["code"], PARSE_ERROR);
}

// Messages without an id still run their handler, as remembered shows. Yet no answer comes back,
// not even for a throw, an unknown method or a missing argument.
TEST_F(BridgeTest, NotificationsRunButGetNoAnswer) {
    EXPECT_EQ(bridge.handle(R"({"jsonrpc":"2.0","method":"remember","params":[1]})"), std::nullopt);
    EXPECT_EQ(remembered.size(), 1u);
    for (const char* message :
         {R"({"jsonrpc":"2.0","method":"fail"})", R"({"jsonrpc":"2.0","method":"nope"})",
          R"({"jsonrpc":"2.0","method":"echo"})"}) {
        EXPECT_EQ(bridge.handle(message), std::nullopt) << message;
    }
}

// A lone byte that is not valid UTF-8 in a result is replaced by U+FFFD, whose UTF-8 form is EF BF
// BD.
TEST_F(BridgeTest, AnswersTextThatIsNotUtf8WithReplacements) {
    bridge.add("bad_name", {}, [](const std::vector<Json>&) -> Json { return "k\xe9p.jpg"; });
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"bad_name"})")["result"],
              "k\xef\xbf\xbdp.jpg");
}

// A notification carries method and params but no id.
TEST_F(BridgeTest, NotificationText) {
    EXPECT_EQ(nlohmann::json::parse(
                  Bridge::notification("on_ai_finished", Json::array({{{"success", true}}}))),
              nlohmann::json::parse(
                  R"({"jsonrpc":"2.0","method":"on_ai_finished","params":[{"success":true}]})"));
}

// A failure with a code carries it as error.data.code, immediate or deferred; one without has
// no data member at all.
TEST_F(BridgeTest, CodedFailuresCarryTheirCodeAsData) {
    // CodedError's first argument becomes error.data.code and its second error.message.
    bridge.add("coded", {}, [](const std::vector<Json>&) -> Json {
        throw CodedError("no_folder", "No project folder is open");
    });
    // A deferred handler that throws before responding gets the same error shape.
    bridge.add_deferred("coded_later", {}, [](const std::vector<Json>&, Respond) {
        throw CodedError("no_display", "No display to show a file dialog on");
    });
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"coded"})")["error"],
              (nlohmann::json{{"code", OPERATION_FAILED},
                              {"message", "No project folder is open"},
                              {"data", {{"code", "no_folder"}}}}));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":2,"method":"coded_later"})")["error"],
              (nlohmann::json{{"code", OPERATION_FAILED},
                              {"message", "No display to show a file dialog on"},
                              {"data", {{"code", "no_display"}}}}));
    // A plain exception gives an error with no data member.
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":3,"method":"fail"})")["error"],
              (nlohmann::json{{"code", OPERATION_FAILED}, {"message", "disk full"}}));
    // A coded failure in a notification still gets no answer.
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"coded"})"), nullptr);
}

TEST_F(BridgeTest, ADeferredOperationAnswersNowOrLaterWithItsCallsId) {
    Respond kept;
    // The argument chooses the path: true answers in the handler, "throw" fails, and anything else
    // keeps respond for later.
    bridge.add_deferred("later", {{"now"}}, [&kept](const std::vector<Json>& a, Respond respond) {
        if (a[0] == true) {
            respond("at once");
        } else if (a[0] == "throw") {
            throw std::runtime_error("refused");
        } else {
            kept = std::move(respond);
        }
    });
    std::vector<std::string> replies;
    // Receives the answers that handle does not return itself.
    const auto reply = [&replies](std::string text) { replies.push_back(std::move(text)); };

    // Answered while the handler runs: the ordinary answer.
    auto answer =
        bridge.handle(R"({"jsonrpc":"2.0","id":1,"method":"later","params":[true]})", reply);
    ASSERT_TRUE(answer);
    EXPECT_EQ(nlohmann::json::parse(*answer)["result"], "at once");

    // Answered afterwards, from another thread: through the reply, once, with the call's id.
    answer =
        bridge.handle(R"({"jsonrpc":"2.0","id":"g","method":"later","params":[false]})", reply);
    // While respond is unanswered, handle returns nothing, and the answer must come through reply.
    EXPECT_FALSE(answer);
    // The later answer may come from another thread. Only the first call counts, so "twice" adds
    // nothing.
    std::thread([&kept] { kept("done"); }).join();
    kept("twice");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(replies[0]),
              (nlohmann::json{{"jsonrpc", "2.0"}, {"id", "g"}, {"result", "done"}}));

    // A throw before answering is an error answer; a notification gets no answer at all.
    EXPECT_EQ(
        call(R"({"jsonrpc":"2.0","id":3,"method":"later","params":["throw"]})")["error"]["message"],
        "refused");
    replies.clear();
    // A deferred notification kept and answered later still produces no reply.
    EXPECT_FALSE(bridge.handle(R"({"jsonrpc":"2.0","method":"later","params":[false]})", reply));
    kept("unheard");
    EXPECT_TRUE(replies.empty());
}

TEST_F(BridgeTest, ANoteForTheCallerGoesOutBeforeItsAnswerWhenEverItIsAnswered) {
    Respond kept;
    bridge.add_deferred("noted", {{"now"}}, [&kept](const std::vector<Json>& a, Respond respond) {
        // Each call sends a note before any answer, so the ordering rule below is tested on both
        // paths.
        respond.notify("on_step", {{"n", 1}});
        if (a[0] == true) {
            respond("at once");
        } else {
            kept = std::move(respond);
        }
    });
    std::vector<nlohmann::json> replies;
    const auto reply = [&replies](std::string text) {
        replies.push_back(nlohmann::json::parse(text));
    };
    const nlohmann::json note = {
        {"jsonrpc", "2.0"}, {"method", "on_step"}, {"params", {{{"n", 1}}}}};

    // Answered in the handler: nothing is returned to send at once, both go through the reply,
    // the note first.
    EXPECT_FALSE(
        bridge.handle(R"({"jsonrpc":"2.0","id":1,"method":"noted","params":[true]})", reply));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], note);
    EXPECT_EQ(replies[1]["result"], "at once");

    // Answered later: the note as soon as the handler returns, the answer when it comes; a note
    // after the answer is dropped.
    replies.clear();
    EXPECT_FALSE(
        bridge.handle(R"({"jsonrpc":"2.0","id":2,"method":"noted","params":[false]})", reply));
    // The note goes out as soon as the handler returns, before the answer exists.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], note);
    kept("later");
    // A note sent after the answer is dropped, so replies stays at two.
    kept.notify("on_step", {{"n", 2}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["result"], "later");
}

} // namespace
} // namespace folio::app
