/*
 * Probes ports in order with a throwaway loopback socket and returns the first that binds; when
 * none does, it throws NoFreePort with a message naming the range.
 */
#include "app/port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace folio::app {

namespace {

bool can_bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed whatever bind returned, so probing leaks no descriptor.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

int find_free_port(int start_port, int max_attempts) {
    for (int port = start_port; port < start_port + max_attempts; ++port) {
        // Numbers outside 1-65535 are skipped without a probe: start 65530 with 100 attempts tries
        // only 65530 to 65535.
        if (port > 0 && port < 65536 && can_bind(port)) {
            return port;
        }
    }
    throw NoFreePort(no_free_port_message(start_port, max_attempts));
}

std::string no_free_port_message(int start_port, int max_attempts) {
    return "No free port found between " + std::to_string(start_port) + " and " +
           std::to_string(start_port + max_attempts);
}

} // namespace folio::app
