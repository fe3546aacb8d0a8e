/*
 * Runs one page's bridge connection from the upgrade handshake to its close. run() puts the bytes
 * read past the upgrade into the stream's own buffer and accepts; on_accept adds the session to
 * the shared set, and each read hands its text to on_message, sends any immediate answer and reads
 * again while open. Sends go through the outbound queue, which starts a write only when none is in
 * flight, and on_write starts the next. Only closed() marks the session shut, removes it from the
 * set and reports the remaining count; the connection counter follows the object's lifetime
 * instead.
 */
#include "app/sessions.hpp"
#include "common/console.hpp"

namespace folio::app {

void teardown(beast::role_type role, BridgeStream& stream, beast::error_code& error) {
    using beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

WebSocketSession::WebSocketSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared)
    : ws_(std::move(socket)), shared_(std::move(shared)) {
    ++shared_->connections;
}

WebSocketSession::~WebSocketSession() {
    --shared_->connections;
}

void WebSocketSession::run(Request request, const beast::flat_buffer& already_read) {
    // The HTTP session may have read the start of the first frame along with the request; copying
    // it into this buffer lets the WebSocket read it before anything from the socket.
    auto& pending = ws_.next_layer().buffer();
    pending.commit(net::buffer_copy(pending.prepare(already_read.size()), already_read.data()));

    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Also on the 400 and 426 answers that the handshake writes on its own.
    ws_.set_option(websocket::stream_base::decorator(
        [headers = security_headers(editor_policy(shared_->port))](websocket::response_type& res) {
            for (const auto& [name, value] : headers) {
                res.set(name, value);
            }
            if (res.result() != http::status::switching_protocols &&
                res.find(http::field::content_type) == res.end()) {
                res.set(http::field::content_type, "text/plain; charset=utf-8");
            }
        }));
    ws_.read_message_max(Server::MAX_MESSAGE_BYTES);
    // Answers go out as one frame each: the whole document can be megabytes.
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(
        request, [self = shared_from_this()](beast::error_code error) { self->on_accept(error); });
}

void WebSocketSession::on_accept(beast::error_code error) {
    if (error) {
        return; // never opened: nothing to report
    }
    open_ = true;
    shared_->sessions.insert(this);
    do_read();
}

void WebSocketSession::do_read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t n) {
        self->on_read(error, n);
    });
}

void WebSocketSession::on_read(beast::error_code error, std::size_t) {
    if (error) {
        // A close by the page, a lost connection, a malformed frame or a message over the
        // limit: Beast has already failed the connection; only this one ends.
        return closed();
    }
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    // `reply` may run on any thread, so it posts to the session's executor; the weak pointer lets
    // a late answer for a page that has gone be dropped instead of keeping the session alive.
    auto answer = shared_->options.on_message(
        text, [weak = weak_from_this(), executor = ws_.get_executor()](std::string later) {
            net::post(executor,
                      [weak, text = std::make_shared<const std::string>(std::move(later))] {
                          if (auto self = weak.lock(); self && self->open_) {
                              self->send(text);
                          }
                      });
        });
    // The message is consumed only after on_message returns, since `text` points into this buffer.
    buffer_.consume(buffer_.size());
    if (answer) {
        send(std::make_shared<const std::string>(std::move(*answer)));
    }
    // send() can close the session when a page leaves too much unsent; then no new read starts.
    if (open_) {
        do_read();
    }
}

void WebSocketSession::send(std::shared_ptr<const std::string> message) {
    switch (queue_.push(std::move(message))) {
    case OutboundQueue::Push::write_now:
        return do_write();
    case OutboundQueue::Push::over_limit:
        console_line("A page left more than " + std::to_string(MAX_UNSENT_BYTES >> 20) +
                     " MiB of answers unread; its connection is closed");
        return closed();
    case OutboundQueue::Push::queued:
    case OutboundQueue::Push::closed:
        return;
    }
}

void WebSocketSession::do_write() {
    ws_.async_write(net::buffer(queue_.in_flight()),
                    [self = shared_from_this()](beast::error_code error, std::size_t n) {
                        self->on_write(error, n);
                    });
}

void WebSocketSession::on_write(beast::error_code error, std::size_t) {
    // The queue learns that the write ended before any early return, so its record of a write in
    // flight stays right even after a close.
    const bool more = queue_.write_finished();
    if (!open_) {
        return; // the connection closed while this write was in flight
    }
    if (error) {
        return closed();
    }
    if (more) {
        do_write();
    }
}

void WebSocketSession::closed() {
    if (!open_) {
        return;
    }
    open_ = false;
    queue_.close();
    shared_->sessions.erase(this);
    beast::error_code ignored;
    // Closing the socket cancels the pending read and write; their handlers then find open_ false
    // and stop.
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (shared_->options.on_close) {
        shared_->options.on_close(shared_->sessions.size());
    }
}

} // namespace folio::app
