/*
 * Checks the connection gate in app/access: make_token output, tokens_equal, the Host and Origin
 * allow rules, query and cookie lookup, the per-port token cookie, and check_access, which
 * combines them into one decision. The tests are mostly tables, and each failing row is reported
 * by its value or description. PORT and TOKEN are shared by every table, so the near-miss cases
 * (port 8004, a changed last character) are defined relative to them.
 */
#include "app/access.hpp"

#include <gtest/gtest.h>

#include <set>

namespace folio::app {
namespace {

// The port the Host, Origin and cookie name must carry; the 8004 and 80030 rows test near misses
// of it.
constexpr int PORT = 8003;
// A 32-character hex token; wrong tokens in the tables come from changing its last character or
// cutting it short.
constexpr std::string_view TOKEN = "c0ffee00c0ffee00c0ffee00c0ffee00";

// Twenty calls must each give 64 lowercase hex digits, and all must differ: one repeat would leave
// the set at 19.
TEST(Access, TokensAreFreshLongAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto token = make_token();
        // 64 hex digits at 4 bits each make 256 bits.
        EXPECT_EQ(token.size(), 64u); // 256 bits
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Access, TokenComparison) {
    EXPECT_TRUE(tokens_equal(TOKEN, std::string(TOKEN)));
    EXPECT_FALSE(tokens_equal(TOKEN, "c0ffee00c0ffee00c0ffee00c0ffee01"));
    // A 31-character prefix of the right token must fail, so matching a prefix is not enough; the
    // next line checks that an empty token fails too.
    EXPECT_FALSE(tokens_equal(TOKEN, TOKEN.substr(0, 31)));
    EXPECT_FALSE(tokens_equal(TOKEN, ""));
}

TEST(Access, HostAndOrigin) {
    struct Case {
        std::string_view value;
        bool host_ok;
        bool origin_ok;
    };
    const Case cases[] = {
        {"127.0.0.1:8003", true, false},
        {"localhost:8003", true, false},
        {"LocalHost:8003", true, false},
        {"http://127.0.0.1:8003", false, true},
        {"http://localhost:8003", false, true},
        {"127.0.0.1", false, false},
        {"127.0.0.1:8004", false, false},
        {"127.0.0.1:80030", false, false},
        {"evil.example:8003", false, false},
        {"localhost.evil.example:8003", false, false},
        {"127.0.0.2:8003", false, false},
        {"[::1]:8003", false, false},
        {"http://evil.example:8003", false, false},
        {"https://127.0.0.1:8003", false, false},
        {"http://127.0.0.1:8003/", false, false},
        {"null", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.value, PORT), c.host_ok) << c.value;
        EXPECT_EQ(origin_allowed(c.value, PORT), c.origin_ok) << c.value;
    }
}

TEST(Access, QueryAndCookieParsing) {
    // Values stay encoded: telling an absent token from one that does not decode is the
    // access check's business.
    EXPECT_EQ(query_param("token=abc", "token"), "abc");
    // The first token key wins, so the later token=zzz is ignored, and %62 is returned undecoded.
    EXPECT_EQ(query_param("x=1&token=a%62c&token=zzz", "token"), "a%62c");
    EXPECT_EQ(query_param("token=%", "token"), "%");
    // Keys match whole: mytoken is not token.
    EXPECT_EQ(query_param("x=1&mytoken=abc", "token"), std::nullopt);
    // A bare key yields an empty string rather than nothing, so a present but empty token differs
    // from an absent one.
    EXPECT_EQ(query_param("token", "token"), "");
    EXPECT_EQ(query_param("", "token"), std::nullopt);

    EXPECT_EQ(cookie_value("a=1; folio_token_8003=xyz; b=2", "folio_token_8003"), "xyz");
    // Surrounding double quotes are stripped from a cookie value.
    EXPECT_EQ(cookie_value("folio_token_8003=\"xyz\"", "folio_token_8003"), "xyz");
    EXPECT_EQ(cookie_value("folio_token_8004=xyz", "folio_token_8003"), std::nullopt);
    EXPECT_EQ(cookie_value("", "folio_token_8003"), std::nullopt);
}

TEST(Access, CookieCarriesPortAndSafetyAttributes) {
    EXPECT_EQ(token_cookie_name(PORT), "folio_token_8003");
    // The cookie name carries the port, so a cookie set for another port is not read here.
    EXPECT_EQ(token_cookie(PORT, "abc"), "folio_token_8003=abc; HttpOnly; SameSite=Strict; Path=/");
}

// Each case's AccessRequest holds Host, Origin, query, Cookie header, and whether the request is a
// WebSocket upgrade. A query token, once present, decides alone: a wrong, empty or undecodable one
// refuses even beside a good cookie. It is percent-decoded before comparing, so %30%30 becomes
// "00" and matches. Host is always checked, and Origin only on WebSocket requests, where a missing
// Origin passes.
TEST(Access, Decisions) {
    const std::string good_query = "token=" + std::string(TOKEN);
    const std::string good_cookie = "folio_token_8003=" + std::string(TOKEN);
    const std::string other_port_cookie = "folio_token_8004=" + std::string(TOKEN);
    struct Case {
        const char* what;
        AccessRequest request;
        Access expected;
    };
    const Case cases[] = {
        {"query token",
         {"127.0.0.1:8003", std::nullopt, good_query, "", false},
         Access::granted_by_query},
        {"cookie token",
         {"localhost:8003", std::nullopt, "", good_cookie, false},
         Access::granted_by_cookie},
        {"no token", {"127.0.0.1:8003", std::nullopt, "", "", false}, Access::refused},
        {"wrong query token",
         {"127.0.0.1:8003", std::nullopt, "token=nope", good_cookie, false},
         Access::refused},
        {"encoded query token",
         {"127.0.0.1:8003", std::nullopt, "token=c0ffee00c0ffee00c0ffee00c0ffee%30%30", "", false},
         Access::granted_by_query},
        {"undecodable query token, valid cookie",
         {"127.0.0.1:8003", std::nullopt, "token=%", good_cookie, false},
         Access::refused},
        {"malformed escape in the query token, valid cookie",
         {"127.0.0.1:8003", std::nullopt, "token=c0ffee00%zz", good_cookie, false},
         Access::refused},
        {"empty query token, valid cookie",
         {"127.0.0.1:8003", std::nullopt, "token=", good_cookie, false},
         Access::refused},
        {"wrong cookie token",
         {"127.0.0.1:8003", std::nullopt, "", "folio_token_8003=nope", false},
         Access::refused},
        {"cookie of another port",
         {"127.0.0.1:8003", std::nullopt, "", other_port_cookie, false},
         Access::refused},
        {"no Host", {std::nullopt, std::nullopt, good_query, "", false}, Access::refused},
        {"rebinding Host",
         {"evil.example:8003", std::nullopt, good_query, "", false},
         Access::refused},
        {"WebSocket without Origin",
         {"127.0.0.1:8003", std::nullopt, good_query, "", true},
         Access::granted_by_query},
        {"WebSocket, own Origin",
         {"127.0.0.1:8003", "http://localhost:8003", "", good_cookie, true},
         Access::granted_by_cookie},
        {"WebSocket, foreign Origin",
         {"127.0.0.1:8003", "http://evil.example", good_query, "", true},
         Access::refused},
        {"plain request ignores Origin",
         {"127.0.0.1:8003", "http://evil.example", good_query, "", false},
         Access::granted_by_query},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_access(c.request, TOKEN, PORT), c.expected) << c.what;
    }
}

} // namespace
} // namespace folio::app
