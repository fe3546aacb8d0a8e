/*
 * Builds and checks the access token that guards the local server. make_token draws the secret and
 * token_cookie hands it to the browser. check_access tests one request's Host, its WebSocket
 * Origin and its token: host_allowed and origin_allowed share one authority test, and query_param
 * and cookie_value pull the token from the address or from the Cookie header. A token in the query
 * decides alone, and the cookie is read only when the query carries none.
 */
#include "app/access.hpp"

#include <random>

#include "app/asset_route.hpp"
#include "common/ascii.hpp"
#include "common/paths.hpp"

namespace folio::app {

namespace {

// "127.0.0.1:PORT" or "localhost:PORT" (host name in any case).
bool authority_allowed(std::string_view authority, int port) {
    // rfind takes the last colon, so "localhost:8000" splits into "localhost" and "8000".
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto name = authority.substr(0, colon);
    const auto port_text = authority.substr(colon + 1);
    // The port is compared as text, so "localhost:08000" or a missing port fails for port 8000.
    if (port_text != std::to_string(port)) {
        return false;
    }
    return name == "127.0.0.1" || ascii_equals_ignoring_case(name, "localhost");
}

} // namespace

std::string make_token() {
    std::random_device device;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string token;
    // Eight 32-bit draws of eight hex digits each give 64 digits, and each draw is written lowest
    // nibble first.
    for (int word = 0; word < 8; ++word) {
        auto bits = static_cast<std::uint32_t>(device());
        for (int nibble = 0; nibble < 8; ++nibble) {
            token += DIGITS[bits & 0xf];
            bits >>= 4;
        }
    }
    return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
    // The token's length is no secret; its content is.
    if (a.size() != b.size()) {
        return false;
    }
    // Every byte pair is folded in with no early exit, so a mismatch at the first byte takes as
    // long as one at the last.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string token_cookie_name(int port) {
    return "folio_token_" + std::to_string(port);
}

std::string token_cookie(int port, std::string_view token) {
    return token_cookie_name(port) + "=" + std::string(token) +
           "; HttpOnly; SameSite=Strict; Path=/";
}

bool host_allowed(std::string_view host, int port) {
    return authority_allowed(trim_header_value(host), port);
}

bool origin_allowed(std::string_view origin, int port) {
    origin = trim_header_value(origin);
    constexpr std::string_view scheme = "http://";
    if (!ascii_starts_with_ignoring_case(origin, scheme)) {
        return false;
    }
    return authority_allowed(origin.substr(scheme.size()), port);
}

std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    // Pairs are read in order and the first one with the name wins: for "a=1&token=ab&token=cd"
    // the result is "ab". An empty pair between "&&" has an empty key and is skipped unless the
    // name is empty.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const auto key = pair.substr(0, eq);
        if (key != name) {
            continue;
        }
        return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
    while (!cookie_header.empty()) {
        const auto semi = cookie_header.find(';');
        const auto pair = trim_header_value(cookie_header.substr(0, semi));
        cookie_header =
            semi == std::string_view::npos ? std::string_view() : cookie_header.substr(semi + 1);
        const auto eq = pair.find('=');
        // Pairs without '=' are skipped, and names must match exactly after trimming, so
        // "Folio_token_8000" does not match.
        if (eq == std::string_view::npos || trim_header_value(pair.substr(0, eq)) != name) {
            continue;
        }
        auto value = trim_header_value(pair.substr(eq + 1));
        // A quoted value such as "\"abc\"" yields abc, while a single quote character is kept as
        // it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

Access check_access(const AccessRequest& request, std::string_view token, int port) {
    if (!request.host || !host_allowed(*request.host, port)) {
        return Access::refused;
    }
    // An upgrade that sends no Origin passes this step; only an Origin that is present and not
    // allowed refuses it.
    if (request.websocket && request.origin && !origin_allowed(*request.origin, port)) {
        return Access::refused;
    }
    if (const auto encoded = query_param(request.query, "token")) {
        // A wrong token in the address is refused even when a valid cookie came along: the
        // address the user opened is plainly not ours. One that does not even decode is wrong.
        const auto from_query = percent_decode(*encoded);
        return from_query && tokens_equal(*from_query, token) ? Access::granted_by_query
                                                              : Access::refused;
    }
    // The cookie name carries the port, so a token cookie set for another port never matches here.
    if (const auto from_cookie = cookie_value(request.cookie, token_cookie_name(port))) {
        if (tokens_equal(*from_cookie, token)) {
            return Access::granted_by_cookie;
        }
    }
    return Access::refused;
}

} // namespace folio::app
