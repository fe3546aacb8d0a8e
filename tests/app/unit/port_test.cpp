#include "app/port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace folio::app {
namespace {

// A socket bound on 127.0.0.1 at a port the system picks, held for the test's life.
struct HeldPort {
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

TEST(FindFreePort, SkipsAHeldPortAndReportsAnExhaustedRange) {
    HeldPort held;
    try {
        find_free_port(held.port, 1);
        FAIL() << "a held port was handed out";
    } catch (const NoFreePort& e) {
        EXPECT_EQ(std::string(e.what()), "No free port found between " + std::to_string(held.port) +
                                             " and " + std::to_string(held.port + 1));
    }
    const int found = find_free_port(held.port, 50);
    EXPECT_GT(found, held.port);
}

TEST(FindFreePort, ReturnsTheProbedPortClosedAgain) {
    HeldPort held;
    const int port = held.port;
    ::close(held.fd);
    held.fd = -1;
    EXPECT_EQ(find_free_port(port, 1), port);
    // The probe socket is gone: the port can be bound again at once.
    EXPECT_EQ(find_free_port(port, 1), port);
}

} // namespace
} // namespace folio::app
