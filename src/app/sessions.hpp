// The server's sessions. Included by the server files only (it pulls in Beast).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/server.hpp"

namespace folio::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class WebSocketSession;

// What the listener and every session share; outlives all of them.
struct Server::Shared {
    Shared(net::io_context& context, ServerOptions server_options)
        : options(std::move(server_options)), acceptor(context) {}

    ServerOptions options;
    tcp::acceptor acceptor;
    int port = 0;
    std::set<WebSocketSession*> sessions; // accepted and not yet closed
};

using Request = http::request<http::string_body>;

// One HTTP connection: reads requests one after another and answers them; hands an upgrade to
// /bridge over to a WebSocketSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared);
    void run();

  private:
    void do_read();
    void on_read(beast::error_code error, std::size_t bytes);
    void handle(Request&& request);
    void upgrade(Request&& request);
    template <class Response> void send(Response&& response);
    void on_write(bool close, beast::error_code error, std::size_t bytes);
    void do_close();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Server::Shared> shared_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<void> response_; // the response being written
};

// One page's bridge connection: text messages in, answers and notifications out; writes are
// queued so that only one is ever in flight.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared);
    void run(Request request);
    void send(std::shared_ptr<const std::string> message);

  private:
    void on_accept(beast::error_code error);
    void do_read();
    void on_read(beast::error_code error, std::size_t bytes);
    void do_write();
    void on_write(beast::error_code error, std::size_t bytes);
    void closed();

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Server::Shared> shared_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool open_ = false;
};

} // namespace folio::app
