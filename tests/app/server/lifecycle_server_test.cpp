// The close lifecycle with real WebSocket closes: exit codes and timing of the real program.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"

namespace folio::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto STAY_LINE = "Aktív projekt van + nem volt szándékos bezárás.";
constexpr auto PAGE_LEFT_LINE = "Van még csatlakozott oldal";

class LifecycleServer : public ServerTest {
  protected:
    void SetUp() override { start(); }

    // Seconds from `since` to the program's exit; fails when it does not end within 15 s.
    double seconds_to_exit(Clock::time_point since) {
        const auto code = folio->wait_exit(15s);
        EXPECT_EQ(code, 0) << folio->output();
        return std::chrono::duration<double>(Clock::now() - since).count();
    }
};

TEST_F(LifecycleServer, AnnouncedCloseEndsTheProgramAboutThreeSecondsLater) {
    auto ws = connect();
    open_project(*ws);
    EXPECT_EQ(ws->result("signal_window_close"), "close_acknowledged");
    ws->close();
    const auto closed = Clock::now();
    const double elapsed = seconds_to_exit(closed);
    EXPECT_GT(elapsed, 2.5);
    EXPECT_LT(elapsed, 8.0);
    const auto out = folio->output();
    EXPECT_NE(out.find("Felhasználó bezárja az ablakot - kilépés után...\n"), std::string::npos);
    EXPECT_NE(out.find("Websocket kapcsolat szűnt meg (sockets: 0)\n"), std::string::npos);
    EXPECT_NE(out.find("\nFelhasználó szándékosan bezárta az ablakot."), std::string::npos);
}

TEST_F(LifecycleServer, CloseWithoutProjectEndsTheProgram) {
    auto ws = connect();
    EXPECT_EQ(ws->result("check_if_project_loaded"), false);
    ws->close();
    const double elapsed = seconds_to_exit(Clock::now());
    EXPECT_GT(elapsed, 2.5);
    EXPECT_LT(elapsed, 8.0);
    EXPECT_NE(folio->output().find("\nNincs aktív projekt."), std::string::npos);
}

TEST_F(LifecycleServer, LostConnectionWithProjectKeepsServing) {
    auto ws = connect();
    open_project(*ws);
    ws->close();
    ASSERT_TRUE(folio->wait_for_line(STAY_LINE, 10s)) << folio->output();
    EXPECT_TRUE(folio->running());
    EXPECT_EQ(connect()->result("ping"), "pong");
}

TEST_F(LifecycleServer, RefreshKeepsTheProgramWithAProject) {
    auto ws = connect();
    open_project(*ws);
    ws->result("signal_window_close");
    ws->close();
    // The page reloads once the program has seen the old connection go.
    ASSERT_TRUE(folio->wait_for_line("Websocket kapcsolat szűnt meg (sockets: 0)"))
        << folio->output();
    auto reloaded = connect();
    EXPECT_EQ(reloaded->result("check_if_project_loaded"), true);
    ASSERT_TRUE(folio->wait_for_line(PAGE_LEFT_LINE, 10s)) << folio->output();
    EXPECT_TRUE(folio->wait_for_line("Browser reconnected after refresh - resetting close flag"));
    EXPECT_TRUE(folio->running());
    EXPECT_EQ(reloaded->result("ping"), "pong");
}

// The program ends only when no page is left: closing one of two pages, even with the close
// announced and no project open, leaves the other working.
TEST_F(LifecycleServer, ClosingOneOfTwoPagesKeepsTheProgram) {
    auto first = connect();
    auto second = connect();
    auto third = connect();
    third->close();
    EXPECT_TRUE(folio->wait_for_line("Websocket kapcsolat szűnt meg (sockets: 2)", 5s));
    EXPECT_EQ(second->result("signal_window_close"), "close_acknowledged");
    second->close();
    EXPECT_TRUE(folio->wait_for_line("Websocket kapcsolat szűnt meg (sockets: 1)", 5s));
    ASSERT_TRUE(folio->wait_for_line(PAGE_LEFT_LINE, 10s)) << folio->output();
    EXPECT_TRUE(folio->running());
    EXPECT_EQ(first->result("ping"), "pong");

    // The last page's close decides as before. The announcement was the closed window's and
    // is used up; with no project open the program ends all the same.
    first->close();
    seconds_to_exit(Clock::now());
    EXPECT_NE(folio->output().find("\nNincs aktív projekt."), std::string::npos) << folio->output();
}

TEST_F(LifecycleServer, RefreshBeforeAFolderIsOpenKeepsTheProgram) {
    auto page = connect();
    EXPECT_EQ(page->result("check_if_project_loaded"), false);
    page->close();
    auto reloaded = connect();
    EXPECT_EQ(reloaded->result("check_if_project_loaded"), false);
    ASSERT_TRUE(folio->wait_for_line(PAGE_LEFT_LINE, 10s)) << folio->output();
    EXPECT_TRUE(folio->running());
    EXPECT_EQ(reloaded->result("ping"), "pong");
}

TEST_F(LifecycleServer, DroppedTcpConnectionCountsAsAClose) {
    auto ws = connect();
    ws.reset(); // no close frame: the socket just goes away
    EXPECT_EQ(folio->wait_exit(15s), 0) << folio->output();
}

} // namespace
} // namespace folio::test
