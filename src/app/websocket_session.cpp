#include "app/sessions.hpp"

namespace folio::app {

WebSocketSession::WebSocketSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared)
    : ws_(std::move(socket)), shared_(std::move(shared)) {}

void WebSocketSession::run(Request request) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Folio"); }));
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
    auto answer = shared_->options.on_message(text);
    buffer_.consume(buffer_.size());
    if (answer) {
        send(std::make_shared<const std::string>(std::move(*answer)));
    }
    if (open_) {
        do_read();
    }
}

void WebSocketSession::send(std::shared_ptr<const std::string> message) {
    if (!open_) {
        return;
    }
    queue_.push_back(std::move(message));
    if (queue_.size() == 1) {
        do_write();
    }
}

void WebSocketSession::do_write() {
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code error, std::size_t n) {
                        self->on_write(error, n);
                    });
}

void WebSocketSession::on_write(beast::error_code error, std::size_t) {
    if (error) {
        queue_.clear();
        return closed();
    }
    queue_.pop_front();
    if (!queue_.empty()) {
        do_write();
    }
}

void WebSocketSession::closed() {
    if (!open_) {
        return;
    }
    open_ = false;
    queue_.clear();
    shared_->sessions.erase(this);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (shared_->options.on_close) {
        shared_->options.on_close(shared_->sessions.size());
    }
}

} // namespace folio::app
