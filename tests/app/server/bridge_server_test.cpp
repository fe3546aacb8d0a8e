// The bridge over a real WebSocket to the real program.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the program and connects one page; no project is open until a test calls open_project.
class BridgeServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        ws = connect();
    }
    std::unique_ptr<WsClient> ws;
};

TEST_F(BridgeServer, PingBeforeAndAfterOpeningAFolder) {
    EXPECT_EQ(ws->result("ping"), "pong");
    // Before any folder is chosen, ping already answers and the project reports that none is
    // loaded.
    EXPECT_EQ(ws->result("check_if_project_loaded"), false);
    open_project(*ws);
    // Opening the empty folder creates the kepek and munkaim subfolders in it.
    EXPECT_TRUE(fs::is_directory(project / "kepek"));
    EXPECT_TRUE(fs::is_directory(project / "munkaim"));
    EXPECT_EQ(ws->result("ping"), "pong");
    EXPECT_EQ(ws->result("check_if_project_loaded"), true);
    const auto folder = ws->result("get_project_state")["folder"];
    ASSERT_TRUE(folder.is_string());
    // fs::equivalent compares the folders themselves, so a different spelling of the same path
    // still matches.
    EXPECT_TRUE(fs::equivalent(folder.get<std::string>(), project));
}

TEST_F(BridgeServer, CancelledDialogOpensNothing) {
    // With nullopt the fake dialog reports a cancel: the call answers false and no folder becomes
    // open.
    folio->set_dialog_answer(std::nullopt);
    EXPECT_EQ(ws->result("select_working_directory"), false);
    EXPECT_EQ(ws->result("get_project_state")["folder"], nullptr);
    EXPECT_EQ(ws->result("check_if_project_loaded"), false);
}

TEST_F(BridgeServer, FetchAndSaveRoundTripThroughTheFile) {
    open_project(*ws);
    auto document = ws->result("get_project_data");
    ASSERT_TRUE(document.is_object());
    // A title with accented letters checks that non-ASCII text survives the save.
    document["site_title"] = "Minta Portfólió";
    EXPECT_EQ(ws->result("save_project_data", json::array({document})), "Saved successfully!");

    const auto text = read_file(project / "projekt.json");
    EXPECT_NE(text.find("Minta Portf\\u00f3li\\u00f3"), std::string::npos);
    EXPECT_EQ(json::parse(text)["site_title"], "Minta Portfólió");
    // Saving also writes style.css beside projekt.json.
    EXPECT_TRUE(fs::exists(project / "style.css"));

    // A second page sees the saved document.
    auto other = connect();
    // A second connection reads the saved title, so the save reached the program's shared state,
    // not only the first page.
    EXPECT_EQ(other->result("get_project_data")["site_title"], "Minta Portfólió");
}

TEST_F(BridgeServer, PageAndBlockOperationsReachTheStore) {
    open_project(*ws);
    // add_new_page answers an object with success and the new page key, and makes that page the
    // current one.
    const auto added = ws->result("add_new_page", json::array({"Rólam és más"}));
    ASSERT_EQ(added["success"], true);
    const auto key = added["key"].get<std::string>();
    EXPECT_EQ(ws->result("get_current_page"), key);
    // set_current_page answers null on success.
    EXPECT_EQ(ws->result("set_current_page", json::array({"index"})), nullptr);
    EXPECT_EQ(ws->result("get_current_page"), "index");

    const auto block = ws->result("create_block", json::array({"text"}));
    EXPECT_TRUE(block["id"].get<std::string>().starts_with("text_"));
    EXPECT_EQ(block["content"]["type"], "text");

    // Deleting the index page is refused, while the page added above can be deleted.
    EXPECT_EQ(ws->result("delete_page", json::array({"index"}))["success"], false);
    EXPECT_EQ(ws->result("delete_page", json::array({key}))["success"], true);
    EXPECT_EQ(ws->result("repair_project_data_manual")["success"], true);
}

TEST_F(BridgeServer, FailedCallsAnswerAnErrorAndTheConnectionGoesOn) {
    // Nothing is written before a folder is open.
    const auto refused = ws->call("save_project_data", json::array({json::object()}));
    // -32000 lies in the JSON-RPC range for server-defined errors; the cause is in the message,
    // and the next ping shows the connection goes on.
    EXPECT_EQ(refused["error"]["code"], -32000);
    EXPECT_EQ(refused["error"]["message"], "No project folder is open");
    EXPECT_EQ(ws->result("ping"), "pong");

    // The pickers would copy pictures into the project: refused before a folder is open.
    for (const char* name : {"pick_image", "pick_images_multiselect"}) {
        const auto answer = ws->call(name, json::array());
        EXPECT_EQ(answer["error"]["code"], -32000) << name;
        EXPECT_EQ(answer["error"]["message"], "No project folder is open") << name;
    }
    // generate_website reports this failure in its string result, not as a JSON-RPC error.
    EXPECT_EQ(ws->result("generate_website"), "Error: No project folder is open");
    EXPECT_EQ(ws->result("ping"), "pong");
}

TEST_F(BridgeServer, ProtocolErrorsOverTheWire) {
    // 100000 nested arrays: well formed, yet nesting this deep is answered -32700 just like text
    // that is not JSON.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Raw messages with their expected codes: -32601 for an unknown method, -32602 for missing,
    // extra, named or too many arguments, -32700 for parse failures, -32600 for a non-string
    // method or an empty batch.
    const std::pair<std::string, int> cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"no_such_thing"})", -32601},
        {R"({"jsonrpc":"2.0","id":1,"method":"set_current_page"})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"add_new_page","params":{"page_name":"x"}})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"create_block","params":["text",null,3]})", -32602},
        {"this is not json", -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":"save_project_data","params":[)" + deep + "]}",
         -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":42})", -32600},
        {R"([])", -32600},
    };
    for (const auto& [message, code] : cases) {
        ws->send_text(message);
        const auto answer = ws->receive();
        // Only the first 80 characters are printed, so a failure does not dump the deep message;
        // the ping after each case shows the connection survived.
        ASSERT_TRUE(answer) << message.substr(0, 80);
        EXPECT_EQ(json::parse(*answer)["error"]["code"], code) << message.substr(0, 80);
        EXPECT_EQ(ws->result("ping"), "pong");
    }
}

TEST_F(BridgeServer, NotificationsGetNoAnswer) {
    // Messages without an id are notifications: neither the valid ping nor the unknown method gets
    // a reply, so the first message to arrive is the answer with id "after".
    ws->send_text(R"({"jsonrpc":"2.0","method":"ping"})");
    ws->send_text(R"({"jsonrpc":"2.0","method":"no_such_thing"})");
    ws->send_text(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    const auto first = ws->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first)["id"], "after");
}

TEST_F(BridgeServer, EveryOperationIsRegisteredWithItsArguments) {
    // Too many arguments is -32602 for a registered name, never -32601.
    const std::pair<const char*, int> table[] = {
        {"select_working_directory", 0},
        {"get_project_data", 0},
        {"get_current_page", 0},
        {"set_current_page", 1},
        {"save_project_data", 1},
        {"update_page_order", 1},
        {"add_new_page", 1},
        {"delete_page", 1},
        {"create_block", 2},
        {"render_block_html", 2},
        {"update_block_data", 3},
        {"pick_image", 0},
        {"pick_images_multiselect", 0},
        {"generate_website", 0},
        {"ask_ai_to_edit", 4},
        {"check_if_project_loaded", 0},
        {"repair_project_data_manual", 0},
        {"signal_window_close", 0},
        {"ping", 0},
        {"get_catalogues", 0},
        {"get_project_state", 0},
        {"save_project_revision", 2},
    };
    for (const auto& [name, count] : table) {
        // Sends count + 1 zeros, one more than the method takes: ask_ai_to_edit gets five,
        // set_current_page two.
        const auto answer = ws->call(name, json(std::vector<int>(count + 1, 0)));
        EXPECT_EQ(answer["error"]["code"], -32602) << name;
    }
}

TEST_F(BridgeServer, Catalogues) {
    const auto catalogues = ws->result("get_catalogues");
    // Ten block types, the first an entry of two elements, eleven fonts, and exactly two themes in
    // this order.
    ASSERT_EQ(catalogues["block_types"].size(), 10u);
    EXPECT_EQ(catalogues["block_types"][0].size(), 2u);
    EXPECT_EQ(catalogues["fonts"].size(), 11u);
    EXPECT_EQ(catalogues["themes"], json::parse(R"(["Dark","Light"])"));
}

TEST_F(BridgeServer, RevisionSavesDetectConflicts) {
    open_project(*ws);
    const auto state = ws->result("get_project_state");
    // The revision read with the document is the base a save must match.
    const auto base = state["revision"];
    auto document = state["document"];
    document["footer_text"] = "első";
    const auto saved = ws->result("save_project_revision", json::array({document, base}));
    ASSERT_EQ(saved["success"], true);
    // A save that matches answers a greater revision.
    EXPECT_GT(saved["revision"].get<long long>(), base.get<long long>());

    document["footer_text"] = "második";
    // A second save against the old base is a conflict: the answer carries the stored document,
    // and the file keeps the first save's text.
    const auto conflict = ws->result("save_project_revision", json::array({document, base}));
    EXPECT_EQ(conflict["success"], false);
    EXPECT_EQ(conflict["conflict"], true);
    EXPECT_EQ(conflict["document"]["footer_text"], "első");
    EXPECT_EQ(json::parse(read_file(project / "projekt.json"))["footer_text"], "első");

    // A negative base revision is refused as a server error, -32000.
    const auto bad = ws->call("save_project_revision", json::array({document, -1}));
    EXPECT_EQ(bad["error"]["code"], -32000);
}

TEST_F(BridgeServer, OversizedMessageClosesOnlyThatConnection) {
    open_project(*ws); // keeps the program running after the close
    auto other = connect();
    try {
        // Just over 64 MiB, which the server refuses as oversized.
        ws->send_text(std::string(64u * 1024 * 1024 + 1, ' '));
    } catch (const std::exception&) {
        // The server may close before the whole message is out.
    }
    // Only the sender's connection closes; the other page and a new one still get answers.
    EXPECT_TRUE(ws->wait_closed(std::chrono::seconds(10)));
    EXPECT_EQ(other->result("ping"), "pong");
    EXPECT_EQ(connect()->result("ping"), "pong");
}

TEST_F(BridgeServer, MalformedFrameClosesOnlyThatConnection) {
    open_project(*ws);
    auto other = connect();
    // The escaped bytes in the x value make the text frame malformed, so the server closes this
    // connection only.
    ws->send_text("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}");
    EXPECT_TRUE(ws->wait_closed(std::chrono::seconds(10)));
    EXPECT_EQ(other->result("ping"), "pong");
}

// Starts no program in SetUp: each test starts its own, some with a changed environment.
class OutcomeCodes : public ServerTest {};

// Failed calls carry a stable code beside their message: JSON-RPC errors as error.data.code.
TEST_F(OutcomeCodes, ErrorsCarryTheirCauseAsDataCode) {
    // One failing call: what labels the failure output, env is added to the program's environment,
    // and message and code are the expected error.message and error.data.code.
    struct Case {
        std::string what;
        std::map<std::string, std::string> env;
        std::string method;
        std::string message;
        std::string code;
    };
    // An empty folder used as PATH, so no dialog program can be found.
    const auto no_programs = dir.path() / "no-programs";
    fs::create_directories(no_programs);
    // An empty DISPLAY and a PATH with no programs each stop the folder dialog before it opens;
    // the last two cases fail because no folder is open.
    const Case cases[] = {
        {"no display",
         {{"DISPLAY", ""}},
         "select_working_directory",
         "No display to show a file dialog on",
         "no_display"},
        {"no dialog program",
         {{"PATH", no_programs.string()}},
         "select_working_directory",
         "No file dialog available: install zenity",
         "no_dialog_program"},
        {"no folder for a page", {}, "add_new_page", "No project folder is open", "no_folder"},
        {"no folder for the project folders",
         {},
         "list_project_folders",
         "No project folder is open",
         "no_folder"},
    };
    for (const auto& c : cases) {
        // A new program for each case, since each case starts it with its own environment.
        start(c.env);
        auto ws = connect();
        // add_new_page needs its one argument; the other methods take none.
        const auto params = c.method == "add_new_page" ? json::array({"Rólam"}) : json::array();
        const auto answer = ws->call(c.method, params);
        EXPECT_EQ(answer["error"],
                  (json{{"code", -32000}, {"message", c.message}, {"data", {{"code", c.code}}}}))
            << c.what << ": " << answer;
        EXPECT_EQ(ws->result("ping"), "pong") << c.what;
        // Ends this case's program before the next start, so two never run at once.
        folio.reset();
    }
}

// Object results keep their fields and texts and gain the code.
TEST_F(OutcomeCodes, ObjectResultsCarryACode) {
    start();
    auto ws = connect();
    // Object answers keep success and message and gain a code field beside them.
    EXPECT_EQ(ws->result("open_site"), (json{{"success", false},
                                             {"message", "No project folder is open"},
                                             {"code", "no_folder"}}));
    open_project(*ws);
    EXPECT_EQ(ws->result("delete_page", {"index"}), (json{{"success", false},
                                                          {"message", "Cannot delete Index page."},
                                                          {"code", "index_page"}}));
    // A missing page answers with no message field, only success and code.
    EXPECT_EQ(ws->result("delete_page", {"nincs"}),
              (json{{"success", false}, {"code", "page_not_found"}}));
    EXPECT_EQ(
        ws->result("update_block_data", {"nincs", "title", "X"}),
        (json{{"success", false}, {"message", "Block not found"}, {"code", "block_not_found"}}));
    EXPECT_EQ(ws->result("set_ai_settings", {"openai"})["code"], "unknown_provider");
}

} // namespace
} // namespace folio::test
