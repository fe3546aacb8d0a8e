// The preview and the picture pickers through the bridge, with the fake dialog program.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ImagesServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        ws = connect();
        open_project(*ws);
    }
    std::unique_ptr<WsClient> ws;
};

TEST_F(ImagesServer, APreviewComesBackAsMarkupAndABadBlockAsItsErrorBox) {
    const auto markup = ws->result(
        "render_block_html", json::array({{{"type", "text"}, {"title", "Rólam"}, {"text", "a"}}}));
    ASSERT_TRUE(markup.is_string());
    EXPECT_NE(markup.get<std::string>().find("Rólam"), std::string::npos) << markup;

    // A block that cannot be rendered is the preview's own failure, not the call's: its answer is
    // the error box, and the calling page alone is told first why, with the block's id.
    auto other = connect();
    const auto broken = ws->call("render_block_html",
                                 json::array({{{"type", "photo_grid"}, {"images", 5}}, "racs"}));
    ASSERT_TRUE(broken.contains("result")) << broken;
    EXPECT_EQ(broken["result"], "<div style='color:red; padding:10px; border:1px solid red;'>Error "
                                "rendering block: field 'images' must be a list</div>");
    EXPECT_EQ(
        ws->next_notification("on_preview_failed", std::chrono::seconds(0)),
        (json{{"jsonrpc", "2.0"},
              {"method", "on_preview_failed"},
              {"params", {{{"block_id", "racs"}, {"message", "field 'images' must be a list"}}}}}));
    EXPECT_EQ(other->result("ping"), "pong");
    EXPECT_EQ(other->next_notification("on_preview_failed", std::chrono::milliseconds(300)),
              std::nullopt);
    EXPECT_EQ(ws->result("ping"), "pong");
}

TEST_F(ImagesServer, APictureFromOutsideIsCopiedIntoTheProjectAndACancelPicksNothing) {
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(outside);
    write_file(outside / "nyár kép.jpg", "not really a picture");
    folio->set_dialog_answer(outside / "nyár kép.jpg");
    EXPECT_EQ(ws->result("pick_image"), "kepek/nyár kép.jpg") << folio->output();
    EXPECT_EQ(read_file(project / "kepek" / "nyár kép.jpg"), "not really a picture");
    EXPECT_EQ(read_file(outside / "nyár kép.jpg"), "not really a picture");

    folio->set_dialog_answer(std::nullopt);
    EXPECT_EQ(ws->result("pick_image"), nullptr);
    EXPECT_EQ(ws->result("pick_images_multiselect"), json::array());
}

// A dialog and its pictures run off the loop: other pages are answered meanwhile, a second
// dialog is refused, and the answer comes when every picture is ready, after its progress.
TEST_F(ImagesServer, APickerLeavesTheEditorAnsweringAndOneDialogRunsAtATime) {
    const fs::path pictures = project / "kepek";
    // Files the picture library cannot read: each is told of all the same.
    write_file(pictures / "egy.jpg", "not really a picture");
    write_file(pictures / "ketto.png", "nor this one");
    // A dialog that stays open until the test lets it close.
    const fs::path release = dir.path() / "release";
    write_file(dir.path() / "run/bin/zenity",
               "#!/bin/sh\nwhile [ ! -f '" + release.string() + "' ]; do sleep 0.05; done\n" +
                   "printf '%s\\n' '" + (pictures / "egy.jpg").string() + "' '" +
                   (pictures / "ketto.png").string() + "'\n");
    ws->send_text(
        json{{"jsonrpc", "2.0"}, {"id", 700}, {"method", "pick_images_multiselect"}}.dump());

    auto other = connect();
    EXPECT_EQ(other->result("ping"), "pong");
    const auto refused = other->call("pick_image");
    EXPECT_EQ(refused["error"]["message"], "A dialog is already open") << refused;
    EXPECT_EQ(refused["error"]["data"]["code"], "dialog_open");
    EXPECT_EQ(other->call("select_working_directory")["error"]["message"],
              "A dialog is already open");
    EXPECT_EQ(other->result("get_project_state")["folder"], project.string());

    write_file(release, "");
    std::vector<json> progress;
    json answer;
    while (const auto text = ws->receive(std::chrono::seconds(60))) {
        const json message = json::parse(*text);
        if (message.contains("id")) {
            answer = message;
            break;
        }
        if (message["method"] == "on_pick_progress") {
            progress.push_back(message["params"][0]);
        }
    }
    EXPECT_EQ(answer["result"], (json{"kepek/egy.jpg", "kepek/ketto.png"})) << answer;
    EXPECT_EQ(progress,
              (std::vector<json>{{{"done", 1}, {"total", 2}, {"path", "kepek/egy.jpg"}},
                                 {{"done", 2}, {"total", 2}, {"path", "kepek/ketto.png"}}}));
    // Every page hears of the progress; the dialog is free again.
    EXPECT_TRUE(other->next_notification("on_pick_progress", std::chrono::seconds(5)));
    folio->set_dialog_answer(std::nullopt);
    write_file(dir.path() / "run/bin/zenity", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(other->result("pick_image"), nullptr);
}

} // namespace
} // namespace folio::test
