#include "app/server.hpp"

#include <system_error>

#include "app/sessions.hpp"

namespace folio::app {

namespace {

void do_accept(std::shared_ptr<Server::Shared> shared) {
    auto& acceptor = shared->acceptor;
    acceptor.async_accept(
        [shared = std::move(shared)](beast::error_code error, tcp::socket socket) {
            if (error == net::error::operation_aborted || !shared->acceptor.is_open()) {
                return;
            }
            if (!error) {
                std::make_shared<HttpSession>(std::move(socket), shared)->run();
            }
            do_accept(shared);
        });
}

} // namespace

Server::Server(EventLoop& loop, ServerOptions options)
    : loop_(loop), shared_(std::make_shared<Shared>(loop.context(), std::move(options))) {}

Server::~Server() {
    beast::error_code ignored;
    shared_->acceptor.close(ignored);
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
