/*
 * HTTP and WebSocket clients for the tests, built on Boost.Beast, each with its own io_context
 * that run_until drives in the calling thread until a flag is set or a deadline passes.
 * http_request sends one request and parses the whole answer into an HttpResult with lowercased
 * header names. WsClient holds its stream in Impl; receive keeps at most one read outstanding
 * across calls, call sends a JSON-RPC request and sets messages without an id aside as
 * notifications, and next_notification hands those out before reading more.
 */
#include "ws_client.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace folio::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// ASCII only; header keeps names lowered, and header() lowers the asked name too, so lookups
// ignore case.
std::string lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// Runs the context until `done` or the time is up.
void run_until(net::io_context& context, const bool& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // restart clears the stopped state an earlier run left; run_one_until runs at most one handler
    // so done is checked after each, and a context that runs out of work stops and is restarted
    // until the deadline.
    context.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        context.run_one_until(deadline);
        if (context.stopped()) {
            context.restart();
        }
    }
}

tcp::endpoint loopback(int port) {
    return {net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)};
}

} // namespace

// A header the answer lacks gives an empty string.
std::string HttpResult::header(const std::string& name) const {
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpResult http_request(int port, const std::string& target, const Headers& headers,
                        const std::string& host, const std::string& method) {
    net::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(loopback(port));
    http::request<http::empty_body> request{http::string_to_verb(method), target, 11};
    if (host != "-") {
        request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    }
    for (const auto& [name, value] : headers) {
        request.set(name, value);
    }
    request.keep_alive(false);
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 32);
    // A HEAD answer announces a body that never comes, so the parser must not wait for one.
    parser.skip(method == "HEAD");
    bool done = false;
    beast::error_code read_error;
    stream.expires_after(std::chrono::seconds(30));
    http::async_read(stream, buffer, parser, [&](beast::error_code error, std::size_t) {
        read_error = error;
        done = true;
    });
    run_until(context, done, std::chrono::seconds(30));
    // A timeout leaves read_error clear, so its message is empty then.
    if (!done || read_error) {
        throw std::runtime_error("HTTP request failed: " + read_error.message());
    }
    const auto& response = parser.get();
    HttpResult result;
    result.status = static_cast<int>(response.result_int());
    // When a header name repeats, the last value is kept.
    for (const auto& field : response) {
        result.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    }
    result.body = response.body();
    return result;
}

struct WsClient::Impl {
    net::io_context context;
    websocket::stream<beast::tcp_stream> ws{context};
    beast::flat_buffer buffer;
    // reading marks an async_read in flight, read_done is set by its handler, and closed stays set
    // once a read fails or close has run.
    bool reading = false;
    bool read_done = false;
    bool closed = false;
    beast::error_code read_error;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() = default;

WsConnect WsClient::connect(int port, const std::string& target, const Headers& headers,
                            const std::string& host) {
    auto impl = std::make_unique<Impl>();
    beast::get_lowest_layer(impl->ws).connect(loopback(port));
    beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true));
    impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) {
            req.set(name, value);
        }
    }));
    // Zero lifts Beast's size limit on incoming messages; without auto fragmentation each written
    // message goes out as a single frame.
    impl->ws.read_message_max(0); // no limit on our side
    impl->ws.auto_fragment(false);
    // The asynchronous handshake hands back the server's answer on a refusal too.
    websocket::response_type response;
    // Starts as a failure so a handshake still unfinished after 30 seconds counts as one.
    beast::error_code error = net::error::timed_out;
    bool done = false;
    impl->ws.async_handshake(response, host.empty() ? "127.0.0.1:" + std::to_string(port) : host,
                             target, [&](beast::error_code e) {
                                 error = e;
                                 done = true;
                             });
    run_until(impl->context, done, std::chrono::seconds(30));
    WsConnect result;
    result.status = static_cast<int>(response.result_int());
    // The client, and with it the io_context, exists only after a successful handshake; on a
    // refusal only status is filled.
    if (!error) {
        result.client.reset(new WsClient(std::move(impl)));
    }
    return result;
}

std::unique_ptr<WsClient> WsClient::open(int port, const std::string& token) {
    auto connected = connect(port, "/bridge?token=" + token);
    if (!connected.client) {
        throw std::runtime_error("WebSocket refused with status " +
                                 std::to_string(connected.status));
    }
    return std::move(connected.client);
}

void WsClient::send_text(const std::string& text) {
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text));
}

void WsClient::send_binary(const std::string& data) {
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(data));
    // Switched back so later writes, send_text's included, go out as text.
    impl_->ws.text(true);
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
    auto& impl = *impl_;
    if (impl.closed) {
        return std::nullopt;
    }
    // A read left pending by a timed-out call is not started again: the next call waits on the
    // same read for the same message.
    if (!impl.reading) {
        impl.reading = true;
        impl.read_done = false;
        impl.ws.async_read(impl.buffer, [&impl](beast::error_code error, std::size_t) {
            impl.read_error = error;
            impl.read_done = true;
        });
    }
    run_until(impl.context, impl.read_done, timeout);
    if (!impl.read_done) {
        return std::nullopt;
    }
    impl.reading = false;
    // Any read error, a close by the server included, marks the connection closed for good.
    if (impl.read_error) {
        impl.closed = true;
        return std::nullopt;
    }
    auto text = beast::buffers_to_string(impl.buffer.data());
    impl.buffer.consume(impl.buffer.size());
    return text;
}

nlohmann::json WsClient::call(const std::string& method, const nlohmann::json& params,
                              std::chrono::milliseconds timeout) {
    // Ids count up per client, so each request can be matched to its own answer.
    const auto id = next_id_++;
    send_text(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
                  .dump());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto text = receive(left);
        if (!text) {
            break;
        }
        auto message = nlohmann::json::parse(*text);
        // Messages without an id are kept as notifications; answers with another id are dropped.
        if (!message.contains("id")) {
            notifications_.push_back(std::move(message));
            continue;
        }
        if (message["id"] == id) {
            return message;
        }
    }
    throw std::runtime_error("no answer to " + method);
}

nlohmann::json WsClient::result(const std::string& method, const nlohmann::json& params) {
    auto answer = call(method, params);
    // An error answer has no result and so throws, with the whole answer in the message.
    if (!answer.contains("result")) {
        throw std::runtime_error(method + " failed: " + answer.dump());
    }
    return answer["result"];
}

std::optional<nlohmann::json> WsClient::next_notification(std::chrono::milliseconds timeout) {
    // Queued notifications come first, in arrival order; otherwise the next message is read,
    // whatever it is.
    if (notifications_.empty()) {
        const auto text = receive(timeout);
        if (!text) {
            return std::nullopt;
        }
        notifications_.push_back(nlohmann::json::parse(*text));
    }
    auto first = std::move(notifications_.front());
    notifications_.erase(notifications_.begin());
    return first;
}

std::optional<nlohmann::json> WsClient::next_notification(std::string_view method,
                                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Notifications of other methods are discarded. The wait is clamped at zero, so after the
        // deadline a queued one is still taken and otherwise the loop ends on nullopt.
        auto note = next_notification(std::max(left, std::chrono::milliseconds(0)));
        if (!note || (*note)["method"] == method) {
            return note;
        }
    }
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Messages that arrive meanwhile are read and dropped.
    while (!impl_->closed && std::chrono::steady_clock::now() < deadline) {
        receive(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    }
    return impl_->closed;
}

void WsClient::close() {
    auto& impl = *impl_;
    if (impl.closed) {
        return;
    }
    bool done = false;
    // A close frame is sent and the result ignored; the client counts as closed whether or not the
    // server answers.
    impl.ws.async_close(websocket::close_code::normal, [&done](beast::error_code) { done = true; });
    run_until(impl.context, done, std::chrono::seconds(5));
    if (impl.reading) {
        // A pending read takes the server's close frame and ends with it.
        run_until(impl.context, impl.read_done, std::chrono::seconds(5));
    }
    impl.closed = true;
    impl.reading = false;
}

} // namespace folio::test
