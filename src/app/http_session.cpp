#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/access.hpp"
#include "app/asset_route.hpp"
#include "app/sessions.hpp"
#include "common/paths.hpp"

namespace folio::app {

namespace {

beast::string_view bsv(std::string_view text) {
    return {text.data(), text.size()};
}

// An idle keep-alive connection is closed after this long; writes never time out, as a paused
// video may hold its response for long.
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);

// Requests carry no body worth having; anything larger is refused by the parser.
constexpr std::uint64_t MAX_REQUEST_BODY = 64 * 1024;

// A byte range of an open file, streamed in chunks rather than read whole.
struct FileRangeBody {
    struct value_type {
        beast::file file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
      public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(http::header<isRequest, Fields>&, value_type& body)
            : body_(body), remain_(body.length) {}

        void init(beast::error_code& error) { body_.file.seek(body_.offset, error); }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error) {
            if (remain_ == 0) {
                error = {};
                return boost::none;
            }
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, CHUNK));
            const auto got = body_.file.read(chunk_.get(), wanted, error);
            if (error) {
                return boost::none;
            }
            if (got == 0) {
                error = net::error::eof; // the file shrank under us
                return boost::none;
            }
            remain_ -= got;
            return {{net::const_buffer(chunk_.get(), got), remain_ > 0}};
        }

      private:
        static constexpr std::size_t CHUNK = 64 * 1024;
        value_type& body_;
        std::uint64_t remain_;
        std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(CHUNK);
    };
};

// What every answer to one request shares.
struct Context {
    unsigned version = 11;
    bool keep_alive = false;
    bool head = false;
    std::optional<std::string> set_cookie;
};

template <class Body> void add_common_headers(const Context& context, http::response<Body>& res) {
    res.set(http::field::server, "Folio");
    // The editor rewrites files under the preview all the time: nothing may be cached.
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // The page address carries the token; it must never travel on in a Referer.
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy", bsv(Server::CONTENT_SECURITY_POLICY));
    if (context.set_cookie) {
        res.set(http::field::set_cookie, *context.set_cookie);
    }
    res.keep_alive(context.keep_alive);
}

http::response<http::string_body> text_response(const Context& context, http::status status,
                                                std::string_view text) {
    http::response<http::string_body> res{status, context.version};
    add_common_headers(context, res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    res.prepare_payload();
    if (context.head) {
        res.body().clear(); // the length stays announced
    }
    return res;
}

// Splits a request target into its path and its query (without the '?').
std::pair<std::string_view, std::string_view> split_target(beast::string_view raw) {
    const std::string_view target(raw.data(), raw.size());
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {target, {}};
    }
    return {target.substr(0, question), target.substr(question + 1)};
}

std::optional<std::string_view> header(const Request& request, http::field field) {
    const auto it = request.find(field);
    if (it == request.end()) {
        return std::nullopt;
    }
    return std::string_view(it->value().data(), it->value().size());
}

AccessRequest access_request(const Request& request, std::string_view query, bool websocket) {
    AccessRequest access;
    access.host = header(request, http::field::host);
    access.origin = header(request, http::field::origin);
    access.query = query;
    access.cookie = header(request, http::field::cookie).value_or(std::string_view());
    access.websocket = websocket;
    return access;
}

} // namespace

HttpSession::HttpSession(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared)
    : stream_(std::move(socket)), shared_(std::move(shared)) {}

void HttpSession::run() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    do_read();
}

void HttpSession::do_read() {
    parser_.emplace();
    parser_->body_limit(MAX_REQUEST_BODY);
    stream_.expires_after(READ_TIMEOUT);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                         self->on_read(error, bytes);
                     });
}

void HttpSession::on_read(beast::error_code error, std::size_t) {
    if (error) {
        // The peer went away, the connection idled out or sent something that is not HTTP.
        return do_close();
    }
    auto request = parser_->release();
    if (websocket::is_upgrade(request)) {
        return upgrade(std::move(request));
    }
    handle(std::move(request));
}

void HttpSession::upgrade(Request&& request) {
    const auto [path, query] = split_target(request.target());
    Context context{request.version(), false, false, std::nullopt};
    if (path != "/bridge") {
        return send(text_response(context, http::status::not_found, "Not found\n"));
    }
    const auto access =
        check_access(access_request(request, query, true), shared_->options.token, shared_->port);
    if (access == Access::refused) {
        return send(text_response(context, http::status::forbidden, ACCESS_REFUSED));
    }
    stream_.expires_never();
    std::make_shared<WebSocketSession>(stream_.release_socket(), shared_)->run(std::move(request));
}

void HttpSession::handle(Request&& request) {
    const auto [path, query] = split_target(request.target());
    Context context{request.version(), request.keep_alive(), request.method() == http::verb::head,
                    std::nullopt};

    const auto access =
        check_access(access_request(request, query, false), shared_->options.token, shared_->port);
    if (access == Access::refused) {
        context.keep_alive = false;
        return send(text_response(context, http::status::forbidden, ACCESS_REFUSED));
    }
    if (access == Access::granted_by_query) {
        context.set_cookie = token_cookie(shared_->port, shared_->options.token);
    }

    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto res = text_response(context, http::status::method_not_allowed, "Method not allowed\n");
        res.set(http::field::allow, "GET, HEAD");
        return send(std::move(res));
    }

    auto not_found = [&](std::string_view text = "Not found\n") {
        return send(text_response(context, http::status::not_found, text));
    };

    auto serve_file = [&](const std::filesystem::path& file) {
        std::error_code fs_error;
        if (!std::filesystem::is_regular_file(file, fs_error)) {
            return not_found();
        }
        beast::error_code error;
        beast::file opened;
        opened.open(file.c_str(), beast::file_mode::scan, error);
        if (error) {
            return not_found();
        }
        const auto size = opened.size(error);
        if (error) {
            return not_found();
        }
        RangeRequest range;
        if (const auto range_header = header(request, http::field::range)) {
            range = parse_range(*range_header, size);
        }
        if (range.kind == RangeRequest::Kind::unsatisfiable) {
            auto res = text_response(context, http::status::range_not_satisfiable,
                                     "Range not satisfiable\n");
            res.set(http::field::content_range, "bytes */" + std::to_string(size));
            res.set(http::field::accept_ranges, "bytes");
            return send(std::move(res));
        }
        const bool partial = range.kind == RangeRequest::Kind::partial;
        const std::uint64_t first = partial ? range.first : 0;
        const std::uint64_t length = partial ? range.last - range.first + 1 : size;
        const auto status = partial ? http::status::partial_content : http::status::ok;
        auto set_headers = [&](auto& res) {
            add_common_headers(context, res);
            res.set(http::field::content_type, bsv(content_type_for(file)));
            res.set(http::field::accept_ranges, "bytes");
            if (partial) {
                res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                        std::to_string(range.last) + "/" +
                                                        std::to_string(size));
            }
            res.content_length(length);
        };
        if (context.head) {
            http::response<http::empty_body> res{status, context.version};
            set_headers(res);
            return send(std::move(res));
        }
        http::response<FileRangeBody> res{status, context.version};
        res.body().file = std::move(opened);
        res.body().offset = first;
        res.body().length = length;
        set_headers(res);
        send(std::move(res));
    };

    if (path == "/bridge") {
        return send(text_response(context, http::status::upgrade_required,
                                  "This address takes WebSocket connections only.\n"));
    }
    if (path.starts_with(ASSET_PREFIX)) {
        const auto root = shared_->options.project_root();
        if (root.empty()) {
            return not_found("No project loaded");
        }
        const auto relative = percent_decode(path.substr(ASSET_PREFIX.size()));
        if (!relative) {
            return not_found();
        }
        const auto file = resolve_inside(root, *relative);
        if (!file) {
            return not_found();
        }
        return serve_file(*file);
    }
    if (path == "/preview.css") {
        const auto preview = shared_->options.preview_css();
        std::error_code fs_error;
        if (!preview.empty() && std::filesystem::is_regular_file(preview, fs_error)) {
            return serve_file(preview);
        }
    }
    if (!path.starts_with('/')) {
        return not_found();
    }
    const auto relative = percent_decode(path == "/" ? "index.html" : path.substr(1));
    if (!relative) {
        return not_found();
    }
    const auto file = resolve_inside(shared_->options.web_folder, *relative);
    if (!file) {
        return not_found();
    }
    serve_file(*file);
}

template <class Response> void HttpSession::send(Response&& response) {
    const bool close = response.need_eof();
    auto held = std::make_shared<std::decay_t<Response>>(std::forward<Response>(response));
    response_ = held;
    stream_.expires_never();
    http::async_write(stream_, *held,
                      [self = shared_from_this(), close](beast::error_code error, std::size_t n) {
                          self->on_write(close, error, n);
                      });
}

void HttpSession::on_write(bool close, beast::error_code error, std::size_t) {
    response_.reset();
    if (error || close) {
        return do_close();
    }
    do_read();
}

void HttpSession::do_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace folio::app
