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

    // A block that is not a record is the preview's own failure, not the call's.
    const auto broken = ws->call("render_block_html", json::array({"not a block"}));
    ASSERT_TRUE(broken.contains("result")) << broken;
    EXPECT_TRUE(broken["result"].is_string());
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

} // namespace
} // namespace folio::test
