// The port search and the single instance, against the real program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

// Listeners on 127.0.0.1 at some ports, held until destroyed. A port that someone else listens
// on already counts as held too. They take SO_REUSEADDR so that connections of earlier tests
// still in TIME_WAIT on a port (the server closed them) cannot keep them out: such a port would
// turn free for the program at the moment its TIME_WAIT ends, in the middle of the test.
class HeldPorts {
  public:
    // Holds what it can of ports `first` to `last`; returns the ports it could not hold.
    std::vector<int> hold(int first, int last) {
        std::vector<int> missed;
        for (int port = first; port <= last; ++port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 1) == 0) {
                fds_.push_back(fd);
            } else {
                ::close(fd);
                missed.push_back(port);
            }
        }
        return missed;
    }

    // Holds every port from `first` to `last`, waiting up to `limit` for those in use to come
    // free (a program of an earlier test on its way out, a connection's TIME_WAIT); returns the
    // ports still not held.
    std::vector<int> hold_all(int first, int last, std::chrono::milliseconds limit) {
        std::vector<int> missed = hold(first, last);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!missed.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<int> still;
            for (const int port : missed) {
                if (!hold(port, port).empty()) {
                    still.push_back(port);
                }
            }
            missed = std::move(still);
        }
        return missed;
    }
    ~HeldPorts() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }

  private:
    std::vector<int> fds_;
};

class PortServer : public ServerTest {};

TEST_F(PortServer, SkipsHeldPorts) {
    HeldPorts held;
    held.hold(8000, 8004);
    start();
    // The first port after them that is free when the program looks (one of an earlier test's
    // connections may still hold the next few in TIME_WAIT for a while).
    EXPECT_GE(port, 8005);
    EXPECT_LT(port, 8100);
    EXPECT_TRUE(folio->wait_for_line("Using port: " + std::to_string(port)));
    EXPECT_EQ(connect()->result("ping"), "pong");
}

TEST_F(PortServer, NoFreePortInTheRange) {
    HeldPorts held;
    // Connections of earlier tests leave their ports in TIME_WAIT for up to a minute.
    const auto missed = held.hold_all(8000, 8099, std::chrono::seconds(75));
    if (!missed.empty()) {
        std::system("ss -tanp 'sport >= :8000 and sport <= :8099' >&2");
        FAIL() << missed.size() << " ports stayed in use, the first " << missed.front();
    }
    folio = std::make_unique<FolioProcess>(FOLIO_BINARY, dir.path() / "run");
    EXPECT_TRUE(folio->wait_for_line("Error: No free port found between 8000 and 8100"))
        << folio->output();
    // The start at 8000 then fails, as that port is taken.
    EXPECT_EQ(folio->wait_exit(std::chrono::seconds(10)), 1) << folio->output();
    EXPECT_FALSE(folio->wait_for_line("Using port: ", std::chrono::milliseconds(0)));
}

TEST_F(PortServer, SecondStartShowsTheRunningInstanceAndLeaves) {
    start();
    FolioProcess second(FOLIO_BINARY, dir.path() / "run");
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(10)), 0) << second.output();
    const std::string address =
        "http://127.0.0.1:" + std::to_string(port) + "/index.html?token=" + FolioProcess::TOKEN;
    EXPECT_NE(second.output().find(address), std::string::npos) << second.output();
    EXPECT_FALSE(second.wait_for_line("Using port: ", std::chrono::milliseconds(0)));
    EXPECT_TRUE(folio->running());
}

} // namespace
} // namespace folio::test
