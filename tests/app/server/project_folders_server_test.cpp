// The project folder operations through the bridge: refused before a folder is open, then their
// parameters, the default of `replace`, and arguments of the wrong kind.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectFoldersServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        ws = connect();
    }
    std::unique_ptr<WsClient> ws;
};

TEST_F(ProjectFoldersServer, NothingIsDoneBeforeAFolderIsOpen) {
    const auto listed = ws->call("list_project_folders");
    EXPECT_EQ(listed["error"]["message"], "No project folder is open") << listed;
    EXPECT_EQ(ws->result("rename_project_folder", json::array({"a", "b"}))["code"], "no_folder");
    EXPECT_EQ(ws->result("set_project_cover", json::array({"a", "b.jpg", true}))["code"],
              "no_folder");
}

TEST_F(ProjectFoldersServer, RenamesListsAndMakesACoverThroughTheBridge) {
    open_project(*ws);
    write_file(project / "munkaim" / "Balaton nyár" / "kep.jpg", "\xFF\xD8\xFF not decoded");
    ws->result("save_project_data", json::array({{{"pages", {{"index", json::array()}}},
                                                  {"projects", {"Balaton nyár"}}}}));

    EXPECT_EQ(ws->result("rename_project_folder", json::array({"Balaton nyár", "balaton-nyar"})),
              json({{"success", true}}));
    // A name that is not text is a name refused, not a failed call.
    EXPECT_EQ(ws->result("rename_project_folder", json::array({42, "x"}))["code"], "bad_name");

    const json folders = ws->result("list_project_folders");
    ASSERT_EQ(folders.size(), 1u) << folders;
    EXPECT_EQ(folders[0]["folder"], "balaton-nyar");
    EXPECT_EQ(folders[0]["project"], "Balaton nyár");
    EXPECT_EQ(folders[0]["pictures"], 1);

    // A JPEG is copied as it is; without `replace` the cover that now exists stays.
    EXPECT_EQ(ws->result("set_project_cover", json::array({"balaton-nyar", "kep.jpg"})),
              json({{"success", true}}));
    EXPECT_EQ(read_file(project / "munkaim" / "balaton-nyar" / "cover.jpg"),
              "\xFF\xD8\xFF not decoded");
    EXPECT_EQ(
        ws->result("set_project_cover", json::array({"balaton-nyar", "kep.jpg", false}))["code"],
        "cover_exists");
    const auto wrong =
        ws->call("set_project_cover", json::array({"balaton-nyar", "kep.jpg", "yes"}));
    EXPECT_TRUE(wrong.contains("error")) << wrong;
}

} // namespace
} // namespace folio::test
