// Site generation through the bridge: the run answers its call when it ends, reports progress to
// every page, and leaves the editor answering meanwhile.
#include <algorithm>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/pictures.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

class GenerationServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        ws = connect();
        open_project(*ws);
    }

    // A page with one photo grid of `count` pictures large enough that making their variants
    // takes a while (every width of the six is made).
    void fill_project(int count) {
        json document = ws->result("get_project_data");
        json images = json::array();
        for (int i = 0; i < count; ++i) {
            const std::string name = "kepek/kep" + std::to_string(i) + ".jpg";
            make_picture(project / name, 2400, 1600);
            images.push_back(name);
        }
        document["blocks_data"]["racs"] = {
            {"type", "photo_grid"}, {"id", "racs"}, {"images", images}};
        document["pages"]["index"] = json::array({"racs"});
        document["site_title"] = "Első cím";
        ASSERT_EQ(ws->result("save_project_data", json::array({document})), "Saved successfully!");
    }

    // Sends generate_website with `id` on `client` without waiting for its answer.
    static void send_generate(WsClient& client, int id) {
        client.send_text(
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "generate_website"}}.dump());
    }

    std::unique_ptr<WsClient> ws;
};

TEST_F(GenerationServer, TheRunAnswersWhenItEndsWhileTheEditorKeepsAnswering) {
    fill_project(12);
    auto other = connect();
    send_generate(*ws, 900);

    // The other page is served during the run, sees it, and cannot start a second one; a save
    // made now does not reach the site being written.
    EXPECT_EQ(other->result("ping"), "pong");
    EXPECT_EQ(other->result("get_project_state")["generating"], true);
    EXPECT_EQ(other->result("generate_website"), "Error: A generation is already running");
    // The refused call ends with its own "done" record, to that page alone, before its answer.
    const json refused = {
        {"done", 1}, {"total", 1}, {"stage", "done"}, {"code", "generation_running"}};
    bool refusal_heard = false;
    while (const auto note = other->next_notification(std::chrono::milliseconds(0))) {
        refusal_heard = refusal_heard || (*note)["params"][0] == refused;
    }
    EXPECT_TRUE(refusal_heard);
    json document = other->result("get_project_data");
    document["site_title"] = "Második cím";
    EXPECT_EQ(other->result("save_project_data", json::array({document})), "Saved successfully!");

    // The calling page gets progress and then the answer, the last progress first.
    std::vector<json> progress;
    json answer;
    for (;;) {
        const auto text = ws->receive(std::chrono::seconds(120));
        ASSERT_TRUE(text) << "no answer from the run; output:\n" << folio->output();
        auto message = json::parse(*text);
        if (message.contains("id")) {
            answer = std::move(message);
            break;
        }
        if (message["method"] == "on_project_changed") {
            continue; // the other page's save
        }
        ASSERT_EQ(message["method"], "on_generate_progress") << message;
        progress.push_back(message["params"][0]);
    }
    EXPECT_EQ(answer["id"], 900);
    EXPECT_EQ(answer["result"], "Website generated successfully in:\n" + project.string())
        << folio->output();
    // The calling page never hears of the other's refusal; the run ends with the sitemap step
    // and then "done" with the code of its outcome.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), refused), 0);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["stage"], "variants") << progress.front();
    EXPECT_EQ(progress.front()["total"], 12);
    EXPECT_EQ(progress[progress.size() - 2],
              (json{{"done", 1}, {"total", 1}, {"stage", "sitemap"}}));
    EXPECT_EQ(progress.back(),
              (json{{"done", 1}, {"total", 1}, {"stage", "done"}, {"code", "generated"}}));
    for (const auto& step : progress) {
        EXPECT_LE(step["done"].get<int>(), step["total"].get<int>()) << step;
    }

    const std::string index = read_file(project / "index.html");
    EXPECT_NE(index.find("Első cím"), std::string::npos);
    EXPECT_EQ(index.find("Második cím"), std::string::npos);
    EXPECT_TRUE(fs::exists(project / "smal/2400/kepek/kep11.jpg"));
    EXPECT_TRUE(fs::exists(project / "sitemap.xml"));
    EXPECT_EQ(ws->result("get_project_state").contains("generating"), false);

    // The next run takes the saved document.
    EXPECT_EQ(ws->result("generate_website"),
              "Website generated successfully in:\n" + project.string());
    EXPECT_NE(read_file(project / "index.html").find("Második cím"), std::string::npos);
}

TEST_F(GenerationServer, UnsafePageKeysStopTheRunBeforeAnythingIsWritten) {
    json document = ws->result("get_project_data");
    document["pages"]["../kint"] = json::array();
    document["page_order"].push_back("../kint");
    ASSERT_EQ(ws->result("save_project_data", json::array({document})), "Saved successfully!");
    fs::remove(project / "style.css");

    const auto message = ws->result("generate_website").get<std::string>();
    EXPECT_TRUE(message.starts_with("Error: ")) << message;
    EXPECT_NE(message.find("../kint"), std::string::npos) << message;
    const auto done = ws->next_notification("on_generate_progress", std::chrono::seconds(5));
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["params"][0]["code"], "bad_page_key") << *done;
    EXPECT_FALSE(fs::exists(dir.path() / "kint.html"));
    EXPECT_FALSE(fs::exists(project / "index.html"));
    EXPECT_FALSE(fs::exists(project / "style.css"));
}

TEST_F(GenerationServer, OpenSiteShowsTheGeneratedFrontPageFromItsFolder) {
    const auto before = ws->result("open_site");
    EXPECT_EQ(before["success"], false);
    EXPECT_EQ(before["code"], "not_generated");
    EXPECT_NE(before["message"].get<std::string>().find("index.html"), std::string::npos);

    ASSERT_EQ(ws->result("generate_website"),
              "Website generated successfully in:\n" + project.string());
    EXPECT_EQ(ws->result("open_site"), (json{{"success", true}}));
    // Without a browser (FOLIO_NO_BROWSER) the address is printed: the file itself, never the
    // editor's server.
    EXPECT_TRUE(folio
                    ->wait_for_line("Open this address in a browser: file://" +
                                    (project / "index.html").string())
                    .has_value())
        << folio->output();
}

TEST_F(GenerationServer, ClosingTheWindowDuringARunLetsItFinish) {
    fill_project(12);
    send_generate(*ws, 901);
    // The first progress shows that the run is under way.
    const auto first = ws->next_notification("on_generate_progress", std::chrono::seconds(60));
    ASSERT_TRUE(first) << folio->output();
    ws->call("signal_window_close");
    ws->close();

    EXPECT_EQ(folio->wait_exit(std::chrono::seconds(120)), std::optional<int>(0))
        << folio->output();
    EXPECT_TRUE(fs::exists(project / "sitemap.xml")) << folio->output();
    EXPECT_NE(folio->output().find("Sitemap generated at"), std::string::npos);
}

} // namespace
} // namespace folio::test
