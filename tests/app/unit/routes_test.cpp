// The server's routes without a connection: what each request is answered with.
#include "app/routes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "support/temp_dir.hpp"

namespace folio::app {
namespace {

namespace fs = std::filesystem;

// The port the answers are built for; it shows up in the cookie name folio_token_8003, in HOST and
// in the script-src URLs.
constexpr int PORT = 8003;
// The token the options hold; a request passes with it whole, while the tests expect a shortened
// or escaped copy to get 403.
constexpr std::string_view TOKEN = "c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr std::string_view HOST = "127.0.0.1:8003";

// Creates missing parent folders first, so fixtures can place a file at any depth, and writes in
// binary mode so the bytes land as given.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Builds a request with only the test Host, the optional cookie and the method; no token is added
// unless the target or cookie brings it.
RouteRequest request(std::string_view target, std::string_view cookie = {},
                     std::string_view method = "GET") {
    RouteRequest made;
    made.method = method;
    made.target = target;
    made.host = HOST;
    made.cookie = cookie;
    return made;
}

// Everything a served file holds from the answer's offset on.
std::string body_of(const Answer& answer) {
    if (!answer.file) {
        return answer.body;
    }
    // Reads answer.length bytes from answer.offset; a negative count counts as nothing read and a
    // short one trims the string. For bytes=2-4 of "0123456789" that is 3 bytes from offset 2,
    // "234".
    std::string text(answer.length, '\0');
    const auto got = answer.file->read_at(answer.offset, text.data(), text.size());
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

class Routes : public ::testing::Test {
  protected:
    void SetUp() override {
        web = dir / "web";
        project = dir / "project";
        write(web / "index.html", "<!doctype html>editor");
        write(web / "preview.css", "/* the editor's own */");
        write(project / "kepek" / "my photo.jpg", "JPEG DATA");
        write(project / "evil.html", "<script src=evil.js></script>");
        // secret.txt lies outside both served folders and project/out.txt links to it, so the
        // not-found cases can check nothing reaches it.
        write(dir / "secret.txt", "secret");
        fs::create_symlink(dir / "secret.txt", project / "out.txt");
        // ASSERT stops SetUp when a FIFO cannot be made, and gtest then skips the test body.
        ASSERT_EQ(::mkfifo((project / "pipe.jpg").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((web / "pipe.js").c_str(), 0600), 0);
        options.token = std::string(TOKEN);
        options.web_folder = web;
        // Called on each request, so flipping project_open inside a test takes effect at once; the
        // empty path gets the "No project loaded" answer.
        options.project_root = [this] { return project_open ? project : fs::path(); };
        // While preview stays empty, /preview.css is answered from web/preview.css; once a test
        // sets it, that text is served instead.
        options.preview_css = [this] { return preview; };
    }

    // Appends the token after ? or & as the target needs: "/" becomes "/?token=...", "/a?b=1"
    // becomes "/a?b=1&token=...". push_back on a deque never moves strings stored earlier, so
    // every built target keeps its address until the fixture ends.
    RouteRequest with_token(std::string_view target) {
        owned_targets.push_back(std::string(target) +
                                (target.find('?') == std::string_view::npos ? "?" : "&") +
                                "token=" + std::string(TOKEN));
        return request(owned_targets.back());
    }

    Answer get(std::string_view target) {
        return answer_request(with_token(target), options, PORT);
    }

    test::TempDir dir;
    fs::path web;
    fs::path project;
    std::string preview; // the open project's stylesheet
    bool project_open = true;
    ServerOptions options;
    std::deque<std::string> owned_targets;
};

TEST_F(Routes, EditorFilesProjectFilesAndThePreviewStylesheet) {
    const auto page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body_of(page), "<!doctype html>editor");

    // %20 must be decoded to the space in the file's name before the lookup.
    const auto photo = get("/project_assets/kepek/my%20photo.jpg");
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(body_of(photo), "JPEG DATA");

    EXPECT_EQ(body_of(get("/preview.css")), "/* the editor's own */");
    preview = "/* the project's */";
    const auto css = get("/preview.css");
    EXPECT_EQ(body_of(css), "/* the project's */");
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(Routes, NotFound) {
    struct Case {
        const char* target;
        const char* body;
    };
    // Climbing out with .., raw or percent-encoded, a bad escape, a folder, a missing file, a link
    // out and an encoded NUL all get one 404 text and no file.
    const Case cases[] = {
        {"/no-such.js", "Not found\n"},
        {"/../project/evil.html", "Not found\n"},
        {"/%2e%2e/project/evil.html", "Not found\n"},
        // The policy admits scripts by the prefix /js/; what follows it stays in the editor's.
        {"/js/..%2f..%2fproject/evil.html", "Not found\n"},
        {"/js/%2e%2e/%2e%2e/project/evil.html", "Not found\n"},
        {"/%zz", "Not found\n"},
        {"/project_assets/kepek", "Not found\n"},
        {"/project_assets/missing.jpg", "Not found\n"},
        {"/project_assets/out.txt", "Not found\n"},
        {"/project_assets/%2e%2e/secret.txt", "Not found\n"},
        {"/project_assets/kepek/%00", "Not found\n"},
    };
    for (const auto& c : cases) {
        const auto answer = get(c.target);
        EXPECT_EQ(answer.status, 404) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_FALSE(answer.file) << c.target;
    }
    // With no project open the same asset gets a body of its own.
    project_open = false;
    EXPECT_EQ(get("/project_assets/kepek/my%20photo.jpg").body, "No project loaded");
}

// A FIFO (or any file that is not regular) put where a file is asked for must be refused at
// once: opening it to read would wait for a writer that never comes and hold the server.
TEST_F(Routes, SpecialFilesAreRefusedWithoutWaiting) {
    EXPECT_EQ(get("/project_assets/pipe.jpg").status, 404);
    EXPECT_EQ(get("/pipe.js").status, 404);
}

// The second argument says whether a symbolic link may be followed: link.txt opens only with true,
// while a FIFO, a folder, the character device /dev/null and a missing path are refused even then.
TEST(OpenServedFile, OnlyRegularFilesAndNoLinkWhereNoneWasResolved) {
    test::TempDir dir;
    write(dir / "file.txt", "12345");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "file.txt", dir / "link.txt");

    const auto file = open_served_file(dir / "file.txt", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 5u);
    EXPECT_TRUE(open_served_file(dir / "link.txt", true));

    struct Case {
        fs::path path;
        bool follow_links;
    };
    const Case refused[] = {
        {dir / "fifo", true},      {dir / "folder", true},  {"/dev/null", true},
        {dir / "link.txt", false}, {dir / "missing", true},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(open_served_file(c.path, c.follow_links)) << c.path;
    }
}

TEST_F(Routes, ByteRangesOfAFile) {
    write(project / "video.mp4", "0123456789");
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=10-", 416, "Range not satisfiable\n", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        auto request = with_token("/project_assets/video.mp4");
        request.range = c.range;
        const auto answer = answer_request(request, options, PORT);
        EXPECT_EQ(answer.status, c.status) << c.range;
        EXPECT_EQ(body_of(answer), c.body) << c.range;
        // content_length() must match the body too, the 416 text included.
        EXPECT_EQ(answer.content_length(), std::string_view(c.body).size()) << c.range;
        EXPECT_EQ(answer.header("Content-Range"), c.content_range) << c.range;
    }
}

TEST_F(Routes, AccessMethodsAndTheBridgePath) {
    const std::string cookie = "folio_token_8003=" + std::string(TOKEN);
    const std::string good = "/?token=" + std::string(TOKEN);
    struct Case {
        const char* what;
        RouteRequest request;
        int status;
        bool sets_cookie;
    };
    // A valid cookie does not help when the Host names another server.
    auto foreign = request("/", cookie);
    foreign.host = "evil.example:8003";
    // A token in the query decides even when the cookie is valid: a wrong, undecodable or
    // NUL-bearing one gives 403. Only a query token that passes sets the cookie.
    const Case cases[] = {
        {"token in the query", request(good), 200, true},
        {"token in the cookie", request("/", cookie), 200, false},
        {"no token", request("/"), 403, false},
        {"wrong token, valid cookie", request("/?token=c0ffee00", cookie), 403, false},
        {"undecodable token, valid cookie", request("/?token=%", cookie), 403, false},
        {"malformed escape in the token, valid cookie", request("/?token=%zz", cookie), 403, false},
        {"NUL in the token, valid cookie", request("/?token=%00", cookie), 403, false},
        {"foreign Host", foreign, 403, false},
        {"POST", request("/", cookie, "POST"), 405, false},
        {"HEAD", request("/", cookie, "HEAD"), 200, false},
        {"bridge without upgrade", request("/bridge", cookie), 426, false},
    };
    for (const auto& c : cases) {
        const auto answer = answer_request(c.request, options, PORT);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Exactly the 403 answers close the connection.
        EXPECT_EQ(answer.close, c.status == 403) << c.what;
        EXPECT_EQ(answer.header("Set-Cookie").empty(), !c.sets_cookie) << c.what;
    }
    EXPECT_EQ(answer_request(request("/", cookie, "POST"), options, PORT).header("Allow"),
              "GET, HEAD");
}

// Every answer carries the security headers. Scripts come only from the editor's js/ folder at
// this port, by either name of the server, so no project file can run as a script with the
// editor's rights; everything under /project_assets/ also runs in a sandbox, so a project's own
// page cannot act with the editor's origin.
TEST_F(Routes, SecurityHeadersAndTheSandboxOfProjectFiles) {
    // Only the script-src URLs hold the port, as the 8004 check below shows.
    const std::string editor =
        "default-src 'self'; script-src http://127.0.0.1:8003/js/ http://localhost:8003/js/; "
        "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; frame-src 'none'; "
        "child-src 'none'; worker-src 'none'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; media-src 'self'";
    const std::string sandboxed = editor + "; sandbox";
    EXPECT_EQ(editor_policy(PORT), editor);
    EXPECT_EQ(project_file_policy(PORT), sandboxed);
    EXPECT_NE(editor_policy(8004).find("script-src http://127.0.0.1:8004/js/ "
                                       "http://localhost:8004/js/;"),
              std::string::npos);
    struct Case {
        RouteRequest request;
        int status;
        // A reference to editor or sandboxed, both declared above and outliving the loop.
        const std::string& policy;
    };
    const std::string post_target = "/project_assets/evil.html?token=" + std::string(TOKEN);
    // The policy follows the path, not the outcome: /project_assets/ targets get the sandboxed one
    // on 200, 404, 403 and 405 alike, every other path the editor's.
    std::vector<Case> cases = {
        {with_token("/"), 200, editor},
        {with_token("/no-such.js"), 404, editor},
        {request("/"), 403, editor},
        {with_token("/preview.css"), 200, editor},
        {with_token("/project_assets/evil.html"), 200, sandboxed},
        {with_token("/project_assets/kepek/my%20photo.jpg"), 200, sandboxed},
        {with_token("/project_assets/missing.html"), 404, sandboxed},
        {request("/project_assets/evil.html"), 403, sandboxed},
        {request(post_target, {}, "POST"), 405, sandboxed},
    };
    for (const auto& c : cases) {
        const auto answer = answer_request(c.request, options, PORT);
        const std::string what(c.request.target);
        EXPECT_EQ(answer.status, c.status) << what;
        EXPECT_EQ(answer.header("Content-Security-Policy"), c.policy) << what;
        EXPECT_EQ(answer.header("Server"), "Folio") << what;
        EXPECT_EQ(answer.header("Cache-Control"), "no-store") << what;
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << what;
        EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer") << what;
    }
    project_open = false;
    EXPECT_EQ(get("/project_assets/evil.html").header("Content-Security-Policy"), sandboxed);
}

// refuse_upgrade gives no value when the upgrade may go ahead, else the answer to send: no Origin
// or the server's own passes, another path gets 404, a bad token or any other Origin, "null"
// included, 403.
TEST_F(Routes, UpgradeRefusals) {
    const std::string good = "/bridge?token=" + std::string(TOKEN);
    struct Case {
        const char* what;
        std::string target;
        std::optional<std::string_view> origin;
        std::optional<int> refusal;
    };
    const Case cases[] = {
        {"accepted", good, std::nullopt, std::nullopt},
        {"own Origin", good, "http://127.0.0.1:8003", std::nullopt},
        {"other path", "/other?token=" + std::string(TOKEN), std::nullopt, 404},
        {"no token", "/bridge", std::nullopt, 403},
        {"undecodable token", "/bridge?token=%", std::nullopt, 403},
        // A sandboxed page (an opaque origin) sends "null".
        {"null Origin", good, "null", 403},
        {"foreign Origin", good, "http://evil.example", 403},
    };
    for (const auto& c : cases) {
        auto upgrade = request(c.target);
        upgrade.origin = c.origin;
        const auto refusal = refuse_upgrade(upgrade, options, PORT);
        // ASSERT ends the test on a mismatch, so *c.refusal below is read only when both sides
        // hold a value.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.what;
        if (refusal) {
            EXPECT_EQ(refusal->status, *c.refusal) << c.what;
            EXPECT_TRUE(refusal->close) << c.what;
            EXPECT_EQ(refusal->header("X-Content-Type-Options"), "nosniff") << c.what;
        }
    }
}

} // namespace
} // namespace folio::app
