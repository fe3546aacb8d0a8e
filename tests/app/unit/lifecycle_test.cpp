#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

#include <map>

namespace folio::app {
namespace {

using namespace std::chrono_literals;
using Clock = Lifecycle::Clock;

// A clock that moves only when told, and the timers it runs.
class LifecycleTest : public ::testing::Test {
  protected:
    LifecycleTest() : lifecycle(hooks()) {}

    Lifecycle::Hooks hooks() {
        return Lifecycle::Hooks{
            .now = [this] { return now; },
            .schedule =
                [this](std::chrono::milliseconds delay, std::function<void()> fn) {
                    timers.emplace(now + delay, std::move(fn));
                },
            .project_open = [this] { return project_open; },
            .pages_connected = [this] { return pages_connected; },
            .exit = [this] { ++exits; },
        };
    }

    // Moves the clock forward, running every timer that falls due on the way.
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        while (!timers.empty() && timers.begin()->first <= until) {
            auto node = timers.extract(timers.begin());
            now = node.key();
            node.mapped()();
        }
        now = until;
    }

    std::string output() {
        auto text = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return text;
    }

    void SetUp() override { testing::internal::CaptureStdout(); }
    void TearDown() override { testing::internal::GetCapturedStdout(); }

    Clock::time_point now{};
    std::multimap<Clock::time_point, std::function<void()>> timers;
    bool project_open = true;
    std::size_t pages_connected = 0;
    int exits = 0;
    Lifecycle lifecycle;
};

constexpr auto CLOSE_LINE_0 = "Websocket kapcsolat szűnt meg (sockets: 0)\n";
constexpr auto WAIT_LINE =
    "Websocket disconnect lehet F5 refresh - várakozás újracsatlakozásra (max 2mp)...\n";
constexpr auto STAY_LINE =
    "Aktív projekt van + nem volt szándékos bezárás. Az app marad futni (alvó mód vagy háttér).\n";

TEST_F(LifecycleTest, AnnouncedCloseExitsThreeSecondsAfterTheClose) {
    EXPECT_EQ(lifecycle.signal_window_close(), "close_acknowledged");
    EXPECT_EQ(output(), "Felhasználó bezárja az ablakot - kilépés után...\n");
    lifecycle.on_close(0);
    EXPECT_EQ(output(), CLOSE_LINE_0);
    advance(2999ms);
    EXPECT_EQ(exits, 0);
    advance(1ms);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(output().starts_with("Felhasználó szándékosan bezárta az ablakot."));
}

// The program ends only when no page is left: a check that finds one connected does nothing
// but say so, whatever else holds; the check of the last page's close decides. A close that one
// window announced is used up by that check: the last page's unannounced close with a project
// open keeps the program, as a lost connection does.
TEST_F(LifecycleTest, NothingEndsWhileAPageIsConnected) {
    struct Case {
        const char* what;
        bool announced;
        bool project;
        int exits_after_last;
    };
    const Case cases[] = {
        {"announced close", true, true, 0},
        {"no project", false, false, 1},
        {"announced close, no project", true, false, 1},
    };
    for (const auto& c : cases) {
        Lifecycle own(hooks());
        project_open = c.project;
        exits = 0;
        if (c.announced) {
            own.signal_window_close();
        }
        pages_connected = 1;
        own.on_close(1);
        output();
        advance(3s);
        EXPECT_EQ(exits, 0) << c.what;
        EXPECT_EQ(output(), "Van még csatlakozott oldal (sockets: 1). Az app marad futni.\n")
            << c.what;
        EXPECT_TRUE(timers.empty()) << c.what;

        // The other page goes too, without announcing it.
        pages_connected = 0;
        own.on_close(0);
        advance(3s);
        EXPECT_EQ(exits, c.exits_after_last) << c.what;
        EXPECT_FALSE(own.user_intentionally_closing()) << c.what;
    }
}

TEST_F(LifecycleTest, RefreshBeforeAFolderIsOpenKeepsTheProgram) {
    project_open = false;
    lifecycle.on_close(0);
    pages_connected = 1; // the reloaded page
    EXPECT_FALSE(lifecycle.check_if_project_loaded());
    advance(3s);
    EXPECT_EQ(exits, 0);
    pages_connected = 0;
    lifecycle.on_close(0);
    advance(3s);
    EXPECT_EQ(exits, 1);
}

TEST_F(LifecycleTest, NoProjectExits) {
    project_open = false;
    lifecycle.on_close(0);
    advance(3s);
    EXPECT_EQ(exits, 1);
    EXPECT_NE(output().find("Nincs aktív projekt."), std::string::npos);
}

TEST_F(LifecycleTest, LostConnectionWithProjectKeepsRunningAndStopsChecking) {
    lifecycle.on_close(0);
    output();
    advance(3s);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(output(), STAY_LINE);
    EXPECT_TRUE(timers.empty());
}

TEST_F(LifecycleTest, RefreshClearsBothValuesAndPrintsTheReconnectLineOnce) {
    output();
    lifecycle.signal_window_close();
    lifecycle.on_close(0);
    advance(1s);
    output();
    EXPECT_TRUE(lifecycle.check_if_project_loaded());
    EXPECT_EQ(output(), "Browser reconnected after refresh - resetting close flag\n");
    EXPECT_FALSE(lifecycle.user_intentionally_closing());
    EXPECT_FALSE(lifecycle.websocket_disconnect_time());
    EXPECT_TRUE(lifecycle.check_if_project_loaded());
    EXPECT_EQ(output(), "");
    advance(2s);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(output(), STAY_LINE);
}

TEST_F(LifecycleTest, CheckBeforeAnyOpenAnswersFalseSilently) {
    project_open = false;
    EXPECT_FALSE(lifecycle.check_if_project_loaded());
    EXPECT_EQ(output(), "");
}

TEST_F(LifecycleTest, TwoClosesApartWaitThenStay) {
    lifecycle.on_close(1);
    advance(1500ms);
    lifecycle.on_close(0);
    output();
    advance(1500ms); // the first check: the second close is 1.5 s old
    EXPECT_EQ(output(), WAIT_LINE);
    advance(1500ms); // the second close's own check
    EXPECT_EQ(output(), STAY_LINE);
    advance(500ms); // the re-check of the first
    EXPECT_EQ(output(), STAY_LINE);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(timers.empty());
}

TEST_F(LifecycleTest, DeletedProjectFolderEndsAtTheNextCheck) {
    lifecycle.on_close(0);
    project_open = false;
    advance(3s);
    EXPECT_EQ(exits, 1);
}

TEST_F(LifecycleTest, AnnouncementAfterTheCheckIsTooLateForIt) {
    lifecycle.on_close(0);
    advance(3s);
    lifecycle.signal_window_close();
    advance(10s);
    EXPECT_EQ(exits, 0);
}

} // namespace
} // namespace folio::app
