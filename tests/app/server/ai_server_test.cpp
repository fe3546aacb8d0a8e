// AI edits through the real program: a fake provider on loopback, the bridge's calls and the
// on_ai_finished notification to every page, the user's AI settings, and an exit that comes
// while an AI save is under way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "ai/fake_provider.hpp"
#include "fixture.hpp"

namespace folio::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string KEY = "gsk-server-9d8c7b6a";

class AiServer : public ServerTest {
  protected:
    void SetUp() override { start_with_timeout("5"); }

    void start_with_timeout(const std::string& seconds) {
        folio.reset();
        start({{"OLLAMA_HOST", provider.url()},
               {"FOLIO_GROQ_URL", provider.url()},
               {"FOLIO_GEMINI_URL", provider.url()},
               {"FOLIO_AI_TIMEOUT", seconds},
               // Keys go to the file, never to a keyring of the person running the tests.
               {"DBUS_SESSION_BUS_ADDRESS", ""}});
    }

    void TearDown() override {
        if (folio) {
            EXPECT_EQ(folio->output().find(KEY), std::string::npos) << "a line shows the key";
        }
    }

    // The params of the next on_ai_finished notification.
    json finished(WsClient& ws) {
        const auto note = ws.next_notification("on_ai_finished", 20s);
        if (!note)
            throw std::runtime_error("no notification came:\n" + folio->output());
        return (*note)["params"];
    }

    json saved() { return json::parse(read_file(project / "projekt.json")); }

    FakeProvider provider;
};

ProviderReply ollama_says(const std::string& text, bool hold = false) {
    return {200, json{{"response", text}}.dump(), hold};
}

TEST_F(AiServer, AnEditMergesSavesAndReachesEveryPageWhileTheEditorKeepsAnswering) {
    auto ws = connect();
    auto other = connect();
    open_project(*ws);
    provider.set_handler([](const ProviderRequest&) {
        return ollama_says(R"(Here: {"blocks": {"text_ai": {"type": "text", "title": "AI"}}})",
                           true);
    });
    EXPECT_EQ(
        ws->result("ask_ai_to_edit", {"add a text"}),
        json::parse(R"({"status": "started", "message": "AI started working in background..."})"));
    ASSERT_TRUE(provider.wait_for_requests(1));
    // The provider is still working: the editor's calls are answered meanwhile.
    EXPECT_EQ(ws->result("ping"), "pong");
    EXPECT_EQ(other->result("get_current_page"), "index");
    provider.release();

    const json expected =
        json::array({{{"success", true}, {"message", "Done!"}, {"blocks_modified", 1}}});
    EXPECT_EQ(finished(*ws), expected);
    EXPECT_EQ(finished(*other), expected);
    const json file = saved();
    EXPECT_EQ(file["blocks_data"]["text_ai"],
              json::parse(R"({"type": "text", "title": "AI", "id": "text_ai"})"));
    EXPECT_EQ(file["pages"]["index"], json::array({"text_ai"}));
    const json request = json::parse(provider.requests().at(0).body);
    EXPECT_EQ(request["model"], "phi3");
    EXPECT_EQ(request["prompt"].get<std::string>().rfind("USER: add a text\nSETTINGS: ", 0), 0u);
    EXPECT_EQ(ws->result("get_project_state")["document"]["blocks_data"]["text_ai"]["title"], "AI");
}

TEST_F(AiServer, ASilentProviderTimesOutAfterTheSetTimeOut) {
    start_with_timeout("1");
    auto ws = connect();
    open_project(*ws);
    provider.set_handler([](const ProviderRequest&) { return ollama_says("{}", true); });
    EXPECT_EQ(ws->result("ask_ai_to_edit", {"edit", "Ollama"})["status"], "started");
    EXPECT_EQ(finished(*ws), json::array({{{"success", false},
                                           {"message", "Ollama error or timeout"},
                                           {"code", "provider_failed"}}}));
    EXPECT_TRUE(folio->wait_for_line("Ollama error: ")) << folio->output();
    provider.release();
}

TEST_F(AiServer, NothingStartsBeforeAFolderIsOpen) {
    auto ws = connect();
    EXPECT_EQ(ws->result("ask_ai_to_edit", {"edit", "ollama", "phi3", ""}),
              json::parse(R"({"status": "error", "message": "No project folder is open",
                                         "code": "no_folder"})"));
    EXPECT_FALSE(ws->next_notification("on_ai_finished", 300ms));
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(AiServer, SettingsKeepTheKeyForTheProviderAlone) {
    auto ws = connect();
    EXPECT_EQ(ws->result("get_ai_settings"), json::parse(R"({"provider": "ollama", "model": "phi3",
                              "keys": {"ollama": false, "groq": false, "gemini": false}})"));
    EXPECT_EQ(ws->result("set_ai_settings", {"groq", "llama-3", KEY}), json({{"success", true}}));
    const json settings = ws->result("get_ai_settings");
    EXPECT_EQ(settings["provider"], "groq");
    EXPECT_EQ(settings["keys"]["groq"], true);
    EXPECT_EQ(settings.dump().find(KEY), std::string::npos);
    const auto keys_file = dir.path() / "run" / "config" / "folio" / "keys.json";
    struct stat info {};
    ASSERT_EQ(::stat(keys_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const json refused = ws->result("set_ai_settings", {"openai", "gpt", nullptr});
    EXPECT_EQ(refused["success"], false);

    // An edit without a key uses the stored one.
    open_project(*ws);
    provider.set_handler([](const ProviderRequest&) {
        return ProviderReply{
            200,
            R"({"choices": [{"message": {"content": "{\"settings\": {\"font\": \"Arial\"}}"}}]})"};
    });
    EXPECT_EQ(ws->result("ask_ai_to_edit", {"use " + KEY, "groq", "llama-3", ""})["status"],
              "started");
    EXPECT_EQ(finished(*ws)[0]["blocks_modified"], 1);
    EXPECT_EQ(provider.requests().at(0).headers.at("authorization"), "Bearer " + KEY);
    EXPECT_EQ(read_file(project / "projekt.json").find(KEY), std::string::npos);
}

// The program's exit takes the project lock, so an AI save that has begun ends whole: the file
// holds the answer's change, not a part of it and not the document before it.
TEST_F(AiServer, AnExitDuringAnAiSaveLeavesTheWholeEditedFile) {
    auto ws = connect();
    open_project(*ws);
    // A large answer, so that the save takes a while.
    json blocks = json::object();
    for (int i = 0; i < 3000; ++i)
        blocks["text_" + std::to_string(i)] = {{"type", "text"}, {"text", std::string(800, 'x')}};
    const std::string answer = json{{"blocks", blocks}}.dump();
    provider.set_handler([answer](const ProviderRequest&) { return ollama_says(answer); });
    EXPECT_EQ(ws->result("ask_ai_to_edit", {"fill the page"})["status"], "started");
    // Printed under the project lock, just before the save.
    ASSERT_TRUE(folio->wait_for_line("[AI Thread] Validating block IDs...", 30s))
        << folio->output();
    ASSERT_EQ(::kill(folio->pid(), SIGTERM), 0);
    EXPECT_EQ(folio->wait_exit(30s), 0) << folio->output();
    const json file = saved();
    EXPECT_EQ(file["blocks_data"].size(), 3000u);
    EXPECT_EQ(file["pages"]["index"].size(), 3000u);
}

} // namespace
} // namespace folio::test
