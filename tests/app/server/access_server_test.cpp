// Every access refusal, the cookie hand-over and the security headers, against the real program.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

// Every refused HTTP request must carry this text in its body.
constexpr std::string_view REFUSAL = "Open the address that Folio printed";

// Starts the program before each test. The cookie name includes the port, and a cookie named for
// port + 1 is refused below.
class AccessServer : public ServerTest {
  protected:
    void SetUp() override { start(); }
    std::string cookie_name() { return "folio_token_" + std::to_string(port); }
    std::string own_host() { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(AccessServer, HttpRefusals) {
    const std::string token = FolioProcess::TOKEN;
    struct Case {
        const char* what;
        std::string target;
        Headers headers;
        std::string host; // "" ours, "-" none
    };
    // Each case must get 403 with the refusal text and no Set-Cookie. The wrong token drops the
    // first character and appends "0", so a token "abc" becomes "bc0" of the same length; an
    // undecodable token in the address is refused even beside a valid cookie.
    const Case cases[] = {
        {"no token", "/index.html", {}, ""},
        {"no token at the root", "/", {}, ""},
        {"wrong token", "/index.html?token=" + token.substr(1) + "0", {}, ""},
        {"empty token", "/index.html?token=", {}, ""},
        {"wrong cookie", "/index.html", {{"Cookie", cookie_name() + "=nope"}}, ""},
        {"undecodable token beside a valid cookie",
         "/index.html?token=%",
         {{"Cookie", cookie_name() + "=" + token}},
         ""},
        {"cookie of another port",
         "/index.html",
         {{"Cookie", "folio_token_" + std::to_string(port + 1) + "=" + token}},
         ""},
        {"foreign Host", "/index.html?token=" + token, {}, "evil.example:" + std::to_string(port)},
        {"Host of another port", "/index.html?token=" + token, {}, "127.0.0.1:1"},
        {"no Host", "/index.html?token=" + token, {}, "-"},
        {"asset without token", "/project_assets/x.jpg", {}, ""},
        {"preview without token", "/preview.css", {}, ""},
    };
    for (const auto& c : cases) {
        const auto response = http_request(port, c.target, c.headers, c.host);
        EXPECT_EQ(response.status, 403) << c.what;
        EXPECT_NE(response.body.find(REFUSAL), std::string::npos) << c.what;
        // A refused request never hands out the cookie.
        EXPECT_EQ(response.header("Set-Cookie"), "") << c.what;
    }
}

// A request with the token gets the cookie, HttpOnly, SameSite=Strict and with path /; a request
// with the cookie alone is then served the same page, and no new cookie is set.
TEST_F(AccessServer, TokenInTheAddressSetsTheCookieThatThenSuffices) {
    const auto first = get(with_token("/index.html"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Set-Cookie"),
              cookie_name() + "=" + FolioProcess::TOKEN + "; HttpOnly; SameSite=Strict; Path=/");
    // The program's cookie follows another one, so it has to be picked out of a list of cookies.
    const Headers cookie = {{"Cookie", "other=1; " + cookie_name() + "=" + FolioProcess::TOKEN}};
    const auto second = get("/index.html", cookie);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.header("Set-Cookie"), "");
    EXPECT_EQ(second.body, first.body);
    // localhost names us as well.
    EXPECT_EQ(http_request(port, "/", cookie, "localhost:" + std::to_string(port)).status, 200);
}

TEST_F(AccessServer, EditorPagesCarryThePolicyAndAreNeverCached) {
    const auto page = get(with_token("/"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    const auto at = std::to_string(port);
    EXPECT_EQ(page.header("Content-Security-Policy"),
              "default-src 'self'; script-src http://127.0.0.1:" + at +
                  "/js/ http://localhost:" + at +
                  "/js/; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
                  "frame-src 'none'; child-src 'none'; worker-src 'none'; style-src 'self' "
                  "'unsafe-inline'; img-src 'self' data: blob:; media-src 'self'");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    // "/" serves the same page as /index.html.
    EXPECT_EQ(get(with_token("/index.html")).body, page.body);
    EXPECT_EQ(get(with_token("/no-such-file.js")).status, 404);
    // A path that climbs out of the served files, written plainly or percent-encoded (%2e is '.'),
    // gets 404.
    EXPECT_EQ(get(with_token("/../CMakeCache.txt")).status, 404);
    EXPECT_EQ(get(with_token("/%2e%2e/CMakeCache.txt")).status, 404);
}

TEST_F(AccessServer, WebSocketRefusals) {
    // With a project open, the connections this test closes do not end the program.
    auto keeper = connect();
    open_project(*keeper);
    const std::string token = FolioProcess::TOKEN;
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        std::string target;
        Headers headers;
        std::string host;
        int status;
    };
    // A bad token, Origin or Host gets 403, and a path other than /bridge gets 404; an own or
    // localhost Origin, or none at all, upgrades with 101, as does a cookie in place of the token.
    const Case cases[] = {
        {"no token", "/bridge", {}, "", 403},
        {"wrong token", "/bridge?token=nope", {}, "", 403},
        {"foreign Origin", "/bridge?token=" + token, {{"Origin", "http://evil.example"}}, "", 403},
        {"Origin of another port",
         "/bridge?token=" + token,
         {{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}},
         "",
         403},
        {"https Origin",
         "/bridge?token=" + token,
         {{"Origin", "https://127.0.0.1:" + std::to_string(port)}},
         "",
         403},
        {"null Origin", "/bridge?token=" + token, {{"Origin", "null"}}, "", 403},
        {"foreign Host", "/bridge?token=" + token, {}, "evil.example:" + std::to_string(port), 403},
        {"other path", "/other?token=" + token, {}, "", 404},
        {"own Origin", "/bridge?token=" + token, {{"Origin", origin}}, "", 101},
        {"localhost Origin and cookie",
         "/bridge",
         {{"Origin", "http://localhost:" + std::to_string(port)},
          {"Cookie", cookie_name() + "=" + token}},
         "localhost:" + std::to_string(port),
         101},
        {"no Origin (not a browser)", "/bridge?token=" + token, {}, "", 101},
    };
    for (const auto& c : cases) {
        auto connected = WsClient::connect(port, c.target, c.headers, c.host);
        EXPECT_EQ(connected.status, c.status) << c.what;
        // A client exists only for a 101 upgrade, and each upgraded connection must answer ping
        // with pong.
        EXPECT_EQ(connected.client != nullptr, c.status == 101) << c.what;
        if (connected.client) {
            EXPECT_EQ(connected.client->result("ping"), "pong") << c.what;
        }
    }
}

TEST_F(AccessServer, BridgeIsWebSocketOnly) {
    // A plain GET on /bridge, even with the token, gets 426 instead of a page.
    EXPECT_EQ(get(with_token("/bridge")).status, 426);
}

} // namespace
} // namespace folio::test
