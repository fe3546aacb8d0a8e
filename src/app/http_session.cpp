/*
 * Serves one TCP connection in a loop: read a request under a deadline, then either upgrade it to
 * a WebSocket or route it and write the answer, repeating while keep-alive holds. While a read is
 * pending, the session registers itself in `shared_->waiting` under a fresh ticket, so the server
 * can shed idle connections. It also counts itself in `shared_->connections` until it closes or
 * hands the socket over. File answers stream through FileRangeBody. Every async handler captures
 * shared_from_this, so the session lives while an operation is pending.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/routes.hpp"
#include "app/sessions.hpp"

namespace folio::app {

namespace {

// A connection must deliver a whole request this soon after it opens or after its previous
// answer; otherwise it is closed, so that idle connections cannot pile up. Writes never time
// out, as a paused video may hold its response for long.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);

// Requests carry no body worth having; anything larger is refused by the parser.
constexpr std::uint64_t MAX_REQUEST_BODY = 64 * 1024;

// A byte range of an open file, streamed in chunks rather than read whole.
struct FileRangeBody {
    // The open file together with the byte range to send: `offset` is where the range starts and
    // `length` is its size.
    struct value_type {
        std::optional<ServedFile> file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    // The Content-Length of the body is the length of the range, not the size of the file.
    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
      public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(http::header<isRequest, Fields>&, value_type& body)
            : body_(body), remain_(body.length) {}

        void init(beast::error_code& error) { error = {}; }

        // Each call reads the next chunk at offset plus the bytes already sent. For offset 1000
        // and length 150000, the first call reads 65536 bytes at 1000 (84464 remain), the second
        // 65536 at 66536 (18928 remain), and the third 18928 at 132072 with the more-flag false.
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error) {
            if (remain_ == 0) {
                error = {};
                return boost::none;
            }
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, CHUNK));
            const auto got =
                body_.file->read_at(body_.offset + (body_.length - remain_), chunk_.get(), wanted);
            // A negative count is taken as a failed read, and errno becomes the write's error.
            if (got < 0) {
                error = beast::error_code(errno, beast::system_category());
                return boost::none;
            }
            if (got == 0) {
                error = net::error::eof; // the file shrank under us
                return boost::none;
            }
            error = {};
            remain_ -= static_cast<std::uint64_t>(got);
            return {{net::const_buffer(chunk_.get(), static_cast<std::size_t>(got)), remain_ > 0}};
        }

      private:
        static constexpr std::size_t CHUNK = 64 * 1024;
        value_type& body_;
        std::uint64_t remain_;
        // One buffer per writer; the bytes returned point into it and stay valid until the next
        // get.
        std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(CHUNK);
    };
};

// The view points into `request` and is valid only while the request lives.
std::optional<std::string_view> header(const Request& request, http::field field) {
    const auto it = request.find(field);
    if (it == request.end()) {
        return std::nullopt;
    }
    return std::string_view(it->value().data(), it->value().size());
}

// The routes' view of a request; it refers into `request`.
RouteRequest route_request(const Request& request) {
    const auto method = request.method_string();
    const auto target = request.target();
    return RouteRequest{
        .method = std::string_view(method.data(), method.size()),
        .target = std::string_view(target.data(), target.size()),
        .host = header(request, http::field::host),
        .origin = header(request, http::field::origin),
        .cookie = header(request, http::field::cookie).value_or(std::string_view()),
        .range = header(request, http::field::range),
    };
}

} // namespace

// Counted from construction; release_connection gives the count back exactly once.
HttpSession::HttpSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared)
    : stream_(std::move(socket)), shared_(std::move(shared)) {
    ++shared_->connections;
}

// Both calls are no-ops when already done, so a shed or upgraded session is not undone twice.
HttpSession::~HttpSession() {
    stop_waiting();
    release_connection();
}

void HttpSession::run() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    do_read();
}

// Used on a session waiting for a request: it leaves the waiting set and the count first, then
// closing the socket aborts the read.
void HttpSession::shed() {
    stop_waiting();
    release_connection();
    stream_.close(); // the read in progress ends with operation_aborted
}

void HttpSession::stop_waiting() {
    if (ticket_) {
        shared_->waiting.erase(*ticket_);
        ticket_.reset();
    }
}

void HttpSession::release_connection() {
    if (counted_) {
        counted_ = false;
        --shared_->connections;
    }
}

// A new parser is needed for each request, because a parser holds one message. The deadline covers
// only the wait for this request.
void HttpSession::do_read() {
    parser_.emplace();
    parser_->body_limit(MAX_REQUEST_BODY);
    stream_.expires_after(REQUEST_TIMEOUT);
    ticket_ = shared_->next_ticket++;
    shared_->waiting.emplace(*ticket_, this);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                         self->on_read(error, bytes);
                     });
}

// The session leaves the waiting set first, so one that is answering can no longer be shed.
void HttpSession::on_read(beast::error_code error, std::size_t) {
    stop_waiting();
    if (error) {
        // The peer went away, the request did not come in time, the connection was shed or
        // sent something that is not HTTP.
        return do_close();
    }
    auto request = parser_->release();
    if (websocket::is_upgrade(request)) {
        return upgrade(std::move(request));
    }
    // `request` must outlive this call, since the route view refers into it.
    auto answer = answer_request(route_request(request), shared_->options, shared_->port);
    send(std::move(answer), request.version(), request.keep_alive(),
         request.method() == http::verb::head);
}

void HttpSession::upgrade(Request&& request) {
    // The refusal is sent with keep-alive off, so the connection closes after it.
    if (auto refusal = refuse_upgrade(route_request(request), shared_->options, shared_->port)) {
        return send(std::move(*refusal), request.version(), false, false);
    }
    stream_.expires_never();
    release_connection(); // the WebSocket session counts it from here on
    // `buffer_` goes along because the read may already hold bytes past the request.
    std::make_shared<WebSocketSession>(stream_.release_socket(), shared_)
        ->run(std::move(request), buffer_);
}

void HttpSession::send(Answer answer, unsigned version, bool keep_alive, bool head) {
    const auto status = static_cast<http::status>(answer.status);
    // For HEAD, Content-Length is still that of the full answer, so the headers match the GET
    // reply.
    auto fill = [&](auto& res) {
        for (const auto& [name, value] : answer.headers) {
            res.set(name, value);
        }
        res.keep_alive(keep_alive && !answer.close);
        res.content_length(answer.content_length());
    };
    if (head) {
        http::response<http::empty_body> res{status, version};
        fill(res);
        return write(std::move(res));
    }
    if (answer.file) {
        http::response<FileRangeBody> res{status, version};
        fill(res);
        res.body().file = std::move(answer.file);
        res.body().offset = answer.offset;
        res.body().length = answer.length;
        return write(std::move(res));
    }
    http::response<http::string_body> res{status, version};
    fill(res);
    res.body() = std::move(answer.body);
    write(std::move(res));
}

// need_eof is read before the response is moved. The shared_ptr and `response_` keep the response
// alive until async_write finishes.
template <class Response> void HttpSession::write(Response&& response) {
    const bool close = response.need_eof();
    auto held = std::make_shared<std::decay_t<Response>>(std::forward<Response>(response));
    response_ = held;
    // Clears the read deadline so a slow reader of a long answer is not cut off.
    stream_.expires_never();
    http::async_write(stream_, *held,
                      [self = shared_from_this(), close](beast::error_code error, std::size_t n) {
                          self->on_write(close, error, n);
                      });
}

void HttpSession::on_write(bool close, beast::error_code error, std::size_t) {
    // Dropping the response releases its file before the next request is read.
    response_.reset();
    if (error || close) {
        return do_close();
    }
    do_read();
}

// Only the sending side is shut down; the socket itself closes when the last owner of the session
// lets it go.
void HttpSession::do_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace folio::app
