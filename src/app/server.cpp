#include "app/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "app/sessions.hpp"

namespace folio::app {

namespace {

// How long the listener rests after a failed accept. Out of descriptors, accepting again at
// once fails again at once: a loop that would hold a core and starve every connection.
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(50);

// The connections the server keeps open at most before it closes idle ones: half the
// descriptor limit, as each answer with a file holds a second descriptor and the program needs
// some for its own files and child processes.
std::size_t connection_budget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    return std::max<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 4);
}

// Closes the HTTP connection that has waited longest for a request; false when none waits.
bool shed_oldest_waiting(Server::Shared& shared) {
    if (shared.waiting.empty()) {
        return false;
    }
    shared.waiting.begin()->second->shed();
    return true;
}

void do_accept(std::shared_ptr<Server::Shared> shared) {
    auto& acceptor = shared->acceptor;
    acceptor.async_accept(
        [shared = std::move(shared)](beast::error_code error, tcp::socket socket) {
            if (error == net::error::operation_aborted || !shared->acceptor.is_open()) {
                return;
            }
            if (error) {
                // Most likely out of descriptors: free one, and try again a little later.
                shed_oldest_waiting(*shared);
                shared->accept_retry.expires_after(ACCEPT_RETRY_DELAY);
                shared->accept_retry.async_wait([shared](beast::error_code wait_error) {
                    if (!wait_error && shared->acceptor.is_open()) {
                        do_accept(shared);
                    }
                });
                return;
            }
            // Near the limit, idle connections make way for the new one, the oldest first: holding
            // connections open without a request must not lock out a real page.
            const auto budget = connection_budget();
            while (shared->connections + 1 > budget && shed_oldest_waiting(*shared)) {
            }
            std::make_shared<HttpSession>(std::move(socket), shared)->run();
            do_accept(shared);
        });
}

} // namespace

Server::Server(EventLoop& loop, ServerOptions options)
    : loop_(loop), shared_(std::make_shared<Shared>(loop.context(), std::move(options))) {}

Server::~Server() {
    beast::error_code ignored;
    shared_->acceptor.close(ignored);
    shared_->accept_retry.cancel();
}

void Server::listen(int port) {
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(port));
    auto& acceptor = shared_->acceptor;
    beast::error_code error;
    // No SO_REUSEADDR: the port search probes without options, and only a listener without them
    // is sure to fail exactly where the probe failed (a port bound but idle elsewhere included).
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        beast::error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(error.value(), std::system_category(), "listen");
    }
    shared_->port = acceptor.local_endpoint().port();
    do_accept(shared_);
}

int Server::port() const {
    return shared_->port;
}

void Server::send_to_all(std::string message) {
    auto text = std::make_shared<const std::string>(std::move(message));
    loop_.post([shared = shared_, text] {
        // Copy first: a failing send may close a session and change the set.
        const std::vector<WebSocketSession*> sessions(shared->sessions.begin(),
                                                      shared->sessions.end());
        for (auto* session : sessions) {
            if (shared->sessions.count(session) != 0) {
                session->send(text);
            }
        }
    });
}

std::size_t Server::connection_count() const {
    return shared_->sessions.size();
}

} // namespace folio::app
