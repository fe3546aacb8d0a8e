/*
 * Turns a parsed HTTP request into an Answer. answer_request splits the target and checks access,
 * then routes to project assets under ASSET_PREFIX, the preview stylesheet or editor files;
 * refuse_upgrade vets WebSocket upgrades to /bridge. Every answer built here carries the same
 * security headers and a Content-Security-Policy chosen by path, where project files get the
 * editor's policy plus sandbox. File answers resolve the path inside a root folder, open it and
 * apply any Range, carrying the open file with an offset and length rather than its bytes.
 */
#include "app/routes.hpp"

#include "app/access.hpp"
#include "app/asset_route.hpp"
#include "common/paths.hpp"

namespace folio::app {

namespace {

constexpr std::string_view NOT_FOUND = "Not found\n";

// Splits a request target into its path and its query (without the '?').
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
    // Only the first '?' splits: '/a?b?c' gives path '/a' and query 'b?c'.
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {target, {}};
    }
    return {target.substr(0, question), target.substr(question + 1)};
}

AccessRequest access_request(const RouteRequest& request, std::string_view query, bool websocket) {
    return AccessRequest{request.host, request.origin, query, request.cookie, websocket};
}

std::string policy_for(std::string_view path, int port) {
    return path.starts_with(ASSET_PREFIX) ? project_file_policy(port) : editor_policy(port);
}

} // namespace

std::string_view Answer::header(std::string_view name) const {
    // Names compare exactly, case included, and the first match wins; an absent header gives an
    // empty view.
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::string editor_policy(int port) {
    const auto scripts = [port](std::string_view host) {
        return "http://" + std::string(host) + ":" + std::to_string(port) +
               std::string(EDITOR_SCRIPTS);
    };
    return "default-src 'self'; script-src " + scripts("127.0.0.1") + " " + scripts("localhost") +
           "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; frame-src 'none'; "
           "child-src 'none'; worker-src 'none'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; media-src 'self'";
}

std::string project_file_policy(int port) {
    // A bare sandbox directive makes browsers load a project file in a unique origin with scripts
    // disabled, on top of the editor's rules.
    return editor_policy(port) + "; sandbox";
}

HeaderList security_headers(std::string_view content_security_policy) {
    return {
        {"Server", "Folio"},
        // The editor rewrites files under the preview all the time: nothing may be cached.
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        // The page address carries the token; it must never travel on in a Referer.
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy", std::string(content_security_policy)},
    };
}

Answer text_answer(int status, std::string_view text, std::string_view policy) {
    Answer answer;
    answer.status = status;
    answer.headers = security_headers(policy);
    answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    answer.body = std::string(text);
    return answer;
}

Answer file_answer(ServedFile file, const std::filesystem::path& name,
                   std::optional<std::string_view> range, std::string_view policy) {
    const auto size = file.size();
    RangeRequest wanted;
    if (range) {
        // wanted keeps its default when no Range came; any kind other than unsatisfiable or
        // partial serves the whole file.
        wanted = parse_range(*range, size);
    }
    if (wanted.kind == RangeRequest::Kind::unsatisfiable) {
        auto answer = text_answer(416, "Range not satisfiable\n", policy);
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        answer.headers.emplace_back("Accept-Ranges", "bytes");
        return answer;
    }
    Answer answer;
    answer.headers = security_headers(policy);
    answer.headers.emplace_back("Content-Type", std::string(content_type_for(name)));
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    if (wanted.kind == RangeRequest::Kind::partial) {
        answer.status = 206;
        answer.offset = wanted.first;
        // first and last are inclusive: bytes 0-99 of a 1000-byte file give length 100 and 'bytes
        // 0-99/1000'.
        answer.length = wanted.last - wanted.first + 1;
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(wanted.first) + "-" +
                                                         std::to_string(wanted.last) + "/" +
                                                         std::to_string(size));
    } else {
        answer.length = size;
    }
    answer.file = std::move(file);
    return answer;
}

Answer serve_project_asset(std::string_view encoded_path, const std::filesystem::path& root,
                           std::optional<std::string_view> range, int port) {
    const auto policy = project_file_policy(port);
    if (root.empty()) {
        return text_answer(404, "No project loaded", policy);
    }
    // A path that fails percent_decode, resolve_inside or open_served_file gets the same plain
    // 404.
    const auto relative = percent_decode(encoded_path);
    const auto file = relative ? resolve_inside(root, *relative) : std::nullopt;
    auto opened = file ? open_served_file(*file, false) : std::nullopt;
    if (!opened) {
        return text_answer(404, NOT_FOUND, policy);
    }
    return file_answer(std::move(*opened), *file, range, policy);
}

Answer serve_editor_file(std::string_view path, const std::filesystem::path& web_folder,
                         std::optional<std::string_view> range, int port) {
    const auto policy = editor_policy(port);
    // A target not starting with '/', such as '*' or an absolute URL, is not taken as a file path
    // here.
    if (!path.starts_with('/')) {
        return text_answer(404, NOT_FOUND, policy);
    }
    // '/' serves index.html; the leading slash is dropped before decoding so that the path is
    // relative to web_folder.
    const auto relative = percent_decode(path == "/" ? "index.html" : path.substr(1));
    const auto file = relative ? resolve_inside(web_folder, *relative) : std::nullopt;
    auto opened = file ? open_served_file(*file, false) : std::nullopt;
    if (!opened) {
        return text_answer(404, NOT_FOUND, policy);
    }
    return file_answer(std::move(*opened), *file, range, policy);
}

Answer serve_preview_css(const std::string& css, const std::filesystem::path& web_folder,
                         std::optional<std::string_view> range, int port) {
    // An empty stylesheet falls back to the preview.css file in web_folder.
    if (css.empty()) {
        return serve_editor_file("/preview.css", web_folder, range, port);
    }
    Answer answer = text_answer(200, css, editor_policy(port));
    // text_answer adds Content-Type last, so back() is that header, and it is replaced by the CSS
    // type.
    answer.headers.back() = {"Content-Type", "text/css; charset=utf-8"};
    return answer;
}

Answer answer_request(const RouteRequest& request, const ServerOptions& options, int port) {
    const auto [path, query] = split_target(request.target);
    const auto policy = policy_for(path, port);

    // Access is checked before anything else, so a refused request gets a closing 403 whatever its
    // method or path.
    const auto access = check_access(access_request(request, query, false), options.token, port);
    if (access == Access::refused) {
        auto answer = text_answer(403, ACCESS_REFUSED, policy);
        answer.close = true;
        return answer;
    }

    // The route is chosen inside this immediately invoked lambda so that the cookie step below
    // applies to every route's answer.
    auto answer = [&] {
        if (request.method != "GET" && request.method != "HEAD") {
            auto refused = text_answer(405, "Method not allowed\n", policy);
            refused.headers.emplace_back("Allow", "GET, HEAD");
            return refused;
        }
        if (path == "/bridge") {
            return text_answer(426, "This address takes WebSocket connections only.\n", policy);
        }
        // project_root and preview_css are optional callbacks; when they are unset, no project
        // counts as loaded and the stylesheet file is used.
        if (path.starts_with(ASSET_PREFIX)) {
            return serve_project_asset(path.substr(ASSET_PREFIX.size()),
                                       options.project_root ? options.project_root()
                                                            : std::filesystem::path(),
                                       request.range, port);
        }
        if (path == "/preview.css") {
            return serve_preview_css(options.preview_css ? options.preview_css() : std::string(),
                                     options.web_folder, request.range, port);
        }
        return serve_editor_file(path, options.web_folder, request.range, port);
    }();
    // Only access granted by the query token sets the cookie, whatever the status, 404 and 405
    // included.
    if (access == Access::granted_by_query) {
        answer.headers.emplace_back("Set-Cookie", token_cookie(port, options.token));
    }
    return answer;
}

std::optional<Answer> refuse_upgrade(const RouteRequest& request, const ServerOptions& options,
                                     int port) {
    const auto [path, query] = split_target(request.target);
    const auto policy = policy_for(path, port);
    // Returns nothing when the upgrade may go ahead; otherwise a closing answer, which is 404 for
    // any path but /bridge, checked before access.
    if (path != "/bridge") {
        auto answer = text_answer(404, NOT_FOUND, policy);
        answer.close = true;
        return answer;
    }
    // Access is checked as a WebSocket request; any grant lets the upgrade proceed, and no cookie
    // is set here.
    if (check_access(access_request(request, query, true), options.token, port) ==
        Access::refused) {
        auto answer = text_answer(403, ACCESS_REFUSED, policy);
        answer.close = true;
        return answer;
    }
    return std::nullopt;
}

} // namespace folio::app
