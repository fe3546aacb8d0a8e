// The server's answers to HTTP requests, kept apart from its sessions as Beast's examples keep
// handle_request apart from the session: the access check, the editor's files, preview.css, the
// project's files under /project_assets/ and the refusals. Free of Beast, so that every route
// can be called without a connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/served_file.hpp"
#include "app/server.hpp"

namespace folio::app {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the routes see of one request.
struct RouteRequest {
    std::string_view method = "GET";
    std::string_view target; // the path and the query, as sent
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin; // checked on WebSocket upgrades only
    std::string_view cookie;                // the Cookie header, empty when absent
    std::optional<std::string_view> range;
};

// One answer before it goes on the wire: a status, headers and either a text or a byte range of
// an open file. HEAD is answered like GET; the session leaves the body out.
struct Answer {
    int status = 200;
    HeaderList headers;
    std::string body;               // the text; empty when `file` is set
    std::optional<ServedFile> file; // else bytes [offset, offset + length) of this file
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool close = false; // the connection ends after this answer

    std::uint64_t content_length() const { return file ? length : body.size(); }

    // The value of the first header called `name` (as the route wrote it); empty when none is.
    std::string_view header(std::string_view name) const;
};

// The folder of the editor's scripts, as a path of the server.
inline constexpr std::string_view EDITOR_SCRIPTS = "/js/";

// The Content-Security-Policy of the editor's answers, the WebSocket handshake's included, for
// the server at `port`. Scripts load only from EDITOR_SCRIPTS at the server's two names (the
// Host check admits no other), never from elsewhere on the origin: a project's file under
// /project_assets/ cannot run as a script with the editor's rights, not even in a `srcdoc`
// frame, which takes on this policy. Frames and workers are refused outright.
std::string editor_policy(int port);

// The policy of everything under /project_assets/: the editor's, plus `sandbox`. A project's
// page opened there gets an opaque origin, which neither the bridge (its WebSocket Origin is
// "null") nor the token cookie (SameSite=Strict) lets in.
std::string project_file_policy(int port);

// The headers that every answer carries, the WebSocket handshake's included.
HeaderList security_headers(std::string_view content_security_policy);

// A plain-text answer.
Answer text_answer(int status, std::string_view text, std::string_view policy);

// An open file as the answer, whole or the byte range that a Range header asks for (206, or
// 416 when it lies beyond the end); the content type follows the extension of `name`.
Answer file_answer(ServedFile file, const std::filesystem::path& name,
                   std::optional<std::string_view> range, std::string_view policy);

// The three routes below answer for the server at `port`, whose policies they carry.

// /project_assets/<encoded_path>: the file at the decoded path inside `root`; 404 "No project
// loaded" while `root` is empty, and 404 for a path that leads out of `root`, names no regular
// file, or meets a symbolic link swapped in after the containment check.
Answer serve_project_asset(std::string_view encoded_path, const std::filesystem::path& root,
                           std::optional<std::string_view> range, int port);

// A file of the editor: `path` (from the request, "/" meaning index.html) inside `web_folder`.
Answer serve_editor_file(std::string_view path, const std::filesystem::path& web_folder,
                         std::optional<std::string_view> range, int port);

// /preview.css: `css` when it is not empty, else the editor's own file.
Answer serve_preview_css(const std::string& css, const std::filesystem::path& web_folder,
                         std::optional<std::string_view> range, int port);

// The answer to a request that is not a WebSocket upgrade: the access check (which also hands
// out the token cookie), then GET and HEAD only, then the route for the path.
Answer answer_request(const RouteRequest& request, const ServerOptions& options, int port);

// A WebSocket upgrade's refusal (404 for a path other than /bridge, 403 from the access check),
// or nothing when the bridge may take it.
std::optional<Answer> refuse_upgrade(const RouteRequest& request, const ServerOptions& options,
                                     int port);

} // namespace folio::app
