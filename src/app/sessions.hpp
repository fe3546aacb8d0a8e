// The server's sessions. Included by the server files only (it pulls in Beast).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/outbound_queue.hpp"
#include "app/routes.hpp"
#include "app/server.hpp"

namespace folio::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

class HttpSession;
class WebSocketSession;

// What the listener and every session share; outlives all of them.
struct Server::Shared {
    Shared(net::io_context& context, ServerOptions server_options)
        : options(std::move(server_options)), acceptor(context), accept_retry(context) {}

    ServerOptions options;
    tcp::acceptor acceptor;
    net::steady_timer accept_retry; // the next accept after a failed one
    int port = 0;
    std::set<WebSocketSession*> sessions; // accepted and not yet closed
    std::size_t connections = 0;          // open HTTP and WebSocket connections
    // HTTP connections waiting for a complete request, the longest waiting first.
    std::map<std::uint64_t, HttpSession*> waiting;
    std::uint64_t next_ticket = 0;
};

using Request = http::request<http::string_body>;

// One HTTP connection: reads requests one after another and answers them; hands an upgrade to
// /bridge over to a WebSocketSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared);
    ~HttpSession();
    void run();

    // Closes the connection while it waits for a request, to make room for new ones.
    void shed();

  private:
    void do_read();
    void on_read(beast::error_code error, std::size_t bytes);
    void upgrade(Request&& request);
    void send(Answer answer, unsigned version, bool keep_alive, bool head);
    template <class Response> void write(Response&& response);
    void on_write(bool close, beast::error_code error, std::size_t bytes);
    void do_close();
    void stop_waiting();
    void release_connection();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Server::Shared> shared_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<void> response_;      // the response being written
    std::optional<std::uint64_t> ticket_; // the key in Shared::waiting while waiting
    bool counted_ = true;                 // counted in Shared::connections
};

// The bridge's byte stream: the TCP connection, which first gives out the bytes that the HTTP
// session read past the upgrade request (a client may send its first frame along with it).
class BridgeStream : public beast::buffered_read_stream<beast::tcp_stream, beast::flat_buffer> {
  public:
    using buffered_read_stream::buffered_read_stream;
};

// A WebSocket closes its stream through these; the TCP connection underneath does the work.
void teardown(beast::role_type role, BridgeStream& stream, beast::error_code& error);

template <class TeardownHandler>
void async_teardown(beast::role_type role, BridgeStream& stream, TeardownHandler&& handler) {
    using beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

// One page's bridge connection: text messages in, answers and notifications out; writes are
// queued so that only one is ever in flight.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared);
    ~WebSocketSession();
    // Answers the upgrade `request`; `already_read` holds what came after it.
    void run(Request request, const beast::flat_buffer& already_read);
    void send(std::shared_ptr<const std::string> message);

    // The unsent answers a page may leave waiting; past this its connection is closed.
    static constexpr std::size_t MAX_UNSENT_BYTES = 128u << 20;

  private:
    void on_accept(beast::error_code error);
    void do_read();
    void on_read(beast::error_code error, std::size_t bytes);
    void do_write();
    void on_write(beast::error_code error, std::size_t bytes);
    void closed();

    websocket::stream<BridgeStream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<Server::Shared> shared_;
    OutboundQueue queue_{MAX_UNSENT_BYTES};
    bool open_ = false;
};

} // namespace folio::app
