// The asset route of the real program: the open project's files under /project_assets/.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;

// Content of a file placed beside the project folder, not inside it; every refused path below
// checks that this text never shows up in a response body.
constexpr std::string_view SECRET = "top secret outside the project";

// Each test starts the program and connects one page but opens no project, so the files made here
// already exist before any folder is chosen and tests call open_project themselves.
class AssetServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        ws = connect();
        write_file(dir.path() / "secret.txt", SECRET);
        // The space in the name is requested as %20, which checks that the route decodes the path
        // before looking the file up.
        write_file(project / "kepek" / "my photo.jpg", "JPEG DATA");
        // The link lies inside the project but points at the outside file, so following it would
        // expose SECRET; the path test expects it refused.
        fs::create_symlink(dir.path() / "secret.txt", project / "kepek" / "link.txt");
    }

    // Adds the route prefix and the token query, so path is the still percent-encoded part after
    // /project_assets/, e.g. "kepek/my%20photo.jpg" becomes
    // "/project_assets/kepek/my%20photo.jpg?token=" plus the fixture token.
    HttpResult asset(const std::string& path, const Headers& headers = {}) {
        return get(with_token("/project_assets/" + path), headers);
    }

    // Kept for the whole test because open_project and the ping checks go through it.
    std::unique_ptr<WsClient> ws;
};

TEST_F(AssetServer, NothingBeforeAProjectIsOpen) {
    // No project is open yet, so even a file that exists answers 404 with this fixed body.
    const auto response = asset("kepek/my%20photo.jpg");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "No project loaded");
}

TEST_F(AssetServer, ServesProjectFilesByDecodedPath) {
    open_project(*ws);
    const auto photo = asset("kepek/my%20photo.jpg");
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, "JPEG DATA");
    EXPECT_EQ(photo.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(photo.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(photo.header("Cache-Control"), "no-store");
    EXPECT_EQ(asset("kepek/missing.jpg").status, 404);
    // A directory under the project is not served as if it were a file.
    EXPECT_EQ(asset("kepek").status, 404);
}

TEST_F(AssetServer, NothingFromOutsideTheProject) {
    open_project(*ws);
    // Each entry tries to leave the project or reach something not to be served: plain and
    // percent-encoded dot segments, encoded slash and backslash separators, absolute paths, the
    // symlink, an encoded NUL and an invalid percent escape.
    for (const char* path : {
             "../secret.txt",
             "kepek/../../secret.txt",
             "%2e%2e/secret.txt",
             "%2E%2E%2Fsecret.txt",
             "..%2fsecret.txt",
             "kepek%2F..%2F..%2Fsecret.txt",
             "..%5Csecret.txt",
             "kepek%5C..%5C..%5Csecret.txt",
             "/etc/passwd",
             "%2Fetc%2Fpasswd",
             "kepek/link.txt",
             "kepek/%00",
             "%zz",
         }) {
        const auto response = asset(path);
        // Any status but 200 passes, yet the body must never carry the outside file's text or a
        // line beginning root:.
        EXPECT_NE(response.status, 200) << path;
        EXPECT_EQ(response.body.find(SECRET), std::string::npos) << path;
        EXPECT_EQ(response.body.find("root:"), std::string::npos) << path;
    }
}

// A FIFO under the project opens for reading only when a writer comes: it must be refused, and
// the server must go on serving.
TEST_F(AssetServer, SpecialFilesAreNotServed) {
    open_project(*ws);
    ASSERT_EQ(::mkfifo((project / "kepek" / "pipe.jpg").c_str(), 0600), 0);
    // The pipe is refused as 404 rather than opened, since opening it for reading would wait for a
    // writer.
    EXPECT_EQ(asset("kepek/pipe.jpg").status, 404);
    EXPECT_EQ(asset("kepek/my%20photo.jpg").status, 200);
    // Both the HTTP route and the bridge still answer afterwards, so the refusal did not stall the
    // server.
    EXPECT_EQ(ws->result("ping"), "pong");
}

// Project files run in a sandbox: a project's page opened here gets an opaque origin.
TEST_F(AssetServer, ProjectFilesCarryTheSandbox) {
    // The expected policy is the root page's own policy with "; sandbox" appended, so the base
    // policy is not written out here.
    const std::string sandboxed =
        get(with_token("/")).header("Content-Security-Policy") + "; sandbox";
    // Before a project is open this request fails, and its error answer already carries the
    // sandbox.
    EXPECT_EQ(asset("kepek/my%20photo.jpg").header("Content-Security-Policy"), sandboxed);
    open_project(*ws);
    write_file(project / "evil.html", "<script src=evil.js></script>");
    // An HTML file of the project, a picture and a missing file all get the sandboxed policy, so
    // error answers are covered too.
    for (const char* path : {"evil.html", "kepek/my%20photo.jpg", "missing.html"}) {
        EXPECT_EQ(asset(path).header("Content-Security-Policy"), sandboxed) << path;
    }
    // The editor's own pages, outside /project_assets/, must not carry the sandbox.
    EXPECT_EQ(get(with_token("/index.html")).header("Content-Security-Policy").find("sandbox"),
              std::string::npos);
}

TEST_F(AssetServer, ContentTypes) {
    open_project(*ws);
    // File name to expected Content-Type; b.WEBP checks that the extension matches in any case,
    // and h.unknown falls back to application/octet-stream.
    const std::pair<const char*, const char*> table[] = {
        {"a.png", "image/png"},
        {"b.WEBP", "image/webp"},
        {"c.mp4", "video/mp4"},
        {"d.css", "text/css; charset=utf-8"},
        {"e.html", "text/html; charset=utf-8"},
        {"f.svg", "image/svg+xml"},
        {"g.js", "text/javascript; charset=utf-8"},
        {"h.unknown", "application/octet-stream"},
    };
    for (const auto& [name, type] : table) {
        // Each file holds one byte, so only the extension can decide the type.
        write_file(project / "files" / name, "x");
        const auto response = asset(std::string("files/") + name);
        EXPECT_EQ(response.status, 200) << name;
        EXPECT_EQ(response.header("Content-Type"), type) << name;
    }
}

TEST_F(AssetServer, ByteRanges) {
    open_project(*ws);
    std::string video;
    // 1000 bytes cycling a to z, so byte 10 is 'k' and a slice taken at the wrong offset differs
    // from the expected one.
    for (int i = 0; i < 1000; ++i) {
        video += static_cast<char>('a' + i % 26);
    }
    write_file(project / "video.mp4", video);

    // The range 10-19 includes both ends: ten bytes, answered 206 with Content-Range bytes
    // 10-19/1000.
    const auto part = asset("video.mp4", {{"Range", "bytes=10-19"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, video.substr(10, 10));
    EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/1000");
    EXPECT_EQ(part.header("Content-Length"), "10");

    // A suffix range asks for the last 5 bytes, offsets 995 to 999.
    const auto tail = asset("video.mp4", {{"Range", "bytes=-5"}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, video.substr(995));

    // An open end reads from offset 990 to the end, ten bytes.
    const auto open_end = asset("video.mp4", {{"Range", "bytes=990-"}});
    EXPECT_EQ(open_end.body, video.substr(990));

    const auto beyond = asset("video.mp4", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");

    // A request for two ranges is answered with the whole file as the body.
    EXPECT_EQ(asset("video.mp4", {{"Range", "bytes=0-1,5-6"}}).body, video);
}

TEST_F(AssetServer, LargeFilesAndHeadRequests) {
    open_project(*ws);
    // 24 MiB (24 << 20 bytes) with one marker byte per 4096-byte block, the block number truncated
    // to a char, so a dropped or reordered block changes the body.
    std::string big(24u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096) {
        big[i] = static_cast<char>(i / 4096);
    }
    write_file(project / "big.bin", big);
    const auto whole = asset("big.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), big.size());
    // Compared with == inside EXPECT_TRUE, so a failure does not print both 24 MiB strings.
    EXPECT_TRUE(whole.body == big);

    // HEAD is sent through http_request with an empty body; Content-Length still gives the full
    // size while no body comes back.
    const auto head = http_request(port, with_token("/project_assets/big.bin"), {}, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(AssetServer, PreviewStylesheetFollowsTheOpenProject) {
    open_project(*ws);
    // /preview.css lies outside /project_assets/ yet answers the open project's style.css byte for
    // byte.
    const auto css = get(with_token("/preview.css"));
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.body, read_file(project / "style.css"));
}

} // namespace
} // namespace folio::test
