// Every page hears of every change of the document, and each running program previews the look
// of its own open project.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectChanged : public ServerTest {
  protected:
    // The record of the next on_project_changed that `ws` receives.
    static json next_change(WsClient& ws) {
        const auto message = ws.next_notification("on_project_changed", std::chrono::seconds(10));
        if (!message) {
            ADD_FAILURE() << "no on_project_changed came";
            return nullptr;
        }
        return (*message)["params"][0];
    }
};

TEST_F(ProjectChanged, EveryPageHearsOfEveryChangeWhoeverMadeIt) {
    start();
    auto first = connect();
    auto second = connect();
    open_project(*first);
    const json opened = next_change(*first);
    EXPECT_EQ(next_change(*second), opened);
    EXPECT_EQ(opened["theme"], "Dark");
    EXPECT_EQ(opened["font"], "Segoe UI");
    const auto revision = opened["revision"].get<std::uint64_t>();
    EXPECT_EQ(first->result("get_project_state")["revision"], revision);

    // A save by one page, with another look.
    json document = first->result("get_project_data");
    document["theme"] = "Light";
    document["font"] = "Georgia";
    first->result("save_project_revision", {document, revision});
    const json saved = {{"revision", revision + 1}, {"theme", "Light"}, {"font", "Georgia"}};
    EXPECT_EQ(next_change(*first), saved);
    EXPECT_EQ(next_change(*second), saved);
    EXPECT_EQ(get(with_token("/preview.css")).body, read_file(project / "style.css"));

    // A page operation made by the other page.
    second->result("add_new_page", {"Rólam"});
    EXPECT_EQ(next_change(*first)["revision"], revision + 2);
    EXPECT_EQ(next_change(*second)["revision"], revision + 2);
}

// Two people on one machine (or two runtime folders) run two programs: each previews its own.
TEST_F(ProjectChanged, TwoRunningProgramsKeepTheirOwnPreviewLook) {
    start();
    auto ws = connect();
    write_file(project / "projekt.json", R"({"theme": "Light", "font": "Georgia"})");
    open_project(*ws);

    FolioProcess other(FOLIO_BINARY, dir.path() / "other-run");
    const fs::path other_project = dir.path() / "other-project";
    fs::create_directories(other_project);
    write_file(other_project / "projekt.json", R"({"theme": "Dark", "font": "Arial"})");
    auto other_ws = WsClient::open(other.port(), FolioProcess::TOKEN);
    other.set_dialog_answer(other_project);
    ASSERT_EQ(other_ws->result("select_working_directory"), true) << other.output();

    const auto own = get(with_token("/preview.css"));
    const auto others =
        http_request(other.port(), "/preview.css?token=" + std::string(FolioProcess::TOKEN));
    EXPECT_EQ(own.body, read_file(project / "style.css"));
    EXPECT_EQ(others.body, read_file(other_project / "style.css"));
    EXPECT_NE(own.body, others.body);
    EXPECT_EQ(own.header("Content-Type"), "text/css; charset=utf-8");
}

} // namespace
} // namespace folio::test
