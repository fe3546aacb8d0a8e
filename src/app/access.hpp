#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace folio::app {

// A fresh access token: 256 random bits as 64 lower-case hexadecimal digits.
std::string make_token();

// Compares two tokens in time that does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);

// The name of the cookie that carries the token; cookies ignore ports, so the port is in it.
std::string token_cookie_name(int port);

// The Set-Cookie value that hands the token to the browser after a valid request.
std::string token_cookie(int port, std::string_view token);

// True when a Host header names 127.0.0.1 or localhost at `port` (defeats DNS rebinding).
bool host_allowed(std::string_view host, int port);

// True when a WebSocket Origin header is http://127.0.0.1:PORT or http://localhost:PORT.
bool origin_allowed(std::string_view origin, int port);

// The value of the first query parameter called `name`, still percent-encoded ("" for a name
// without "="); nothing when no parameter has that name.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name);

// The value of the first cookie called `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// What the access check sees of one request.
struct AccessRequest {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin; // checked on WebSocket upgrades only
    std::string_view query;                 // the part of the target after '?'
    std::string_view cookie;                // the Cookie header, empty when absent
    bool websocket = false;
};

enum class Access {
    granted_by_query,  // the token came in the query: the response sets the cookie
    granted_by_cookie, // the token came in the cookie
    refused,
};

// Checks Host, the WebSocket Origin and the token of one request. A token in the query decides
// alone: when it is wrong, or its escapes cannot be decoded, the request is refused even with a
// valid cookie.
Access check_access(const AccessRequest& request, std::string_view token, int port);

// The text of every 403 answer.
inline constexpr std::string_view ACCESS_REFUSED =
    "Forbidden. Open the address that Folio printed on its console when it started.\n";

} // namespace folio::app
