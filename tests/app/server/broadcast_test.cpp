// The server in this process: notifications from another thread reach every connected page.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/server.hpp"
#include "fixture.hpp"

namespace folio::test {
namespace {

using namespace std::chrono_literals;

TEST(Broadcast, NotificationsFromAnotherThreadReachEveryPage) {
    TempDir dir;
    app::EventLoop loop;
    std::atomic<int> last_close_count{-1};
    // The server runs with stub callbacks: every message gets the same JSON string answer, and
    // on_close records how many connections remain open.
    app::Server server(
        loop,
        app::ServerOptions{
            .token = "secret",
            .web_folder = dir.path(),
            .preview_css = [] { return std::string(); },
            .project_root = [] { return std::filesystem::path(); },
            .on_message = [](std::string_view,
                             auto) { return std::optional<std::string>("\"answer\""); },
            .on_close =
                [&](std::size_t still_open) { last_close_count = static_cast<int>(still_open); },
        });
    server.listen(0);
    // The loop runs on its own thread, leaving the test thread free to act as the clients.
    std::thread runner([&] { loop.run(); });

    auto first = WsClient::open(server.port(), "secret");
    auto second = WsClient::open(server.port(), "secret");
    first->send_text("hello");
    EXPECT_EQ(first->receive(), "\"answer\"");
    second->send_text("hello");
    EXPECT_EQ(second->receive(), "\"answer\"");

    // send_to_all is called from a thread other than the loop's; each page must still receive the
    // three notes in order.
    std::thread([&] {
        for (int i = 0; i < 3; ++i) {
            server.send_to_all("note " + std::to_string(i));
        }
    }).join();
    for (auto* client : {first.get(), second.get()}) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client->receive(), "note " + std::to_string(i));
        }
    }

    first->close();
    // Waits up to 2 seconds, 200 steps of 10 ms, for the close callback to report one open
    // connection.
    for (int i = 0; i < 200 && last_close_count != 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(last_close_count, 1);
    server.send_to_all("after");
    // After the first page closes, the remaining page still receives broadcasts.
    EXPECT_EQ(second->receive(), "after");

    // Stopping the loop lets run return, so the runner thread can be joined.
    loop.stop();
    runner.join();
}

} // namespace
} // namespace folio::test
