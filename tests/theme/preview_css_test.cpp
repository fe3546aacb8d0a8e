/*
 * Tests copy_preview_css, which copies a project stylesheet into a web folder as preview.css. When
 * that folder is missing, is a regular file or refuses writes, the copy goes into a fallback
 * folder instead. The function returns the path it wrote, or an empty path when nothing was
 * written. SetUp gives each test a temporary tree holding project/style.css. Each test then checks
 * the returned path, the copied text, and that earlier copies and paths the function should leave
 * alone stay as they were. Read-only folders come from ReadOnlyMounts, and FOLIO_SKIP_OR_FAIL
 * decides what happens where mounting is impossible.
 */
#include "common/atomic_write.hpp"
#include "support/read_only.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"
#include "theme/stylesheet.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace folio::theme {
namespace {

namespace fs = std::filesystem;

// Tests run as root, where permission bits do not stop writes: a read-only bind mount of a
// folder onto itself does.
class PreviewCss : public ::testing::Test {
  protected:
    // SetUp runs before each test, so every test starts from the same source text, with the web
    // and fallback folders left for the test to create.
    void SetUp() override {
        fs::create_directories(dir / "project");
        write_file_atomic(style, "body { color: red; }\n");
    }
    bool make_read_only(const fs::path& folder) { return read_only.make_read_only(folder); }

    test::TempDir dir;
    fs::path style = dir / "project" / "style.css";
    // Neither web nor fallback exists until a test makes it, so a missing folder is the state each
    // test starts from.
    fs::path web = dir / "app" / "web";
    fs::path fallback = dir / "cache" / "folio" / "preview";
    test::ReadOnlyMounts read_only;
};

TEST_F(PreviewCss, WritableWebFolderGetsTheCopy) {
    fs::create_directories(web);
    write_file_atomic(web / "preview.css", "earlier copy");
    EXPECT_EQ(copy_preview_css(style, web, fallback), web / "preview.css");
    EXPECT_EQ(read_file(web / "preview.css"), read_file(style));
    // When the web folder takes the copy, not even the fallback's top folder is created.
    EXPECT_FALSE(fs::exists(dir / "cache"));
}

TEST_F(PreviewCss, RefusingWebFolderFallsBack) {
    enum class Web { missing, regular_file, read_only };
    struct Case {
        const char* name;
        Web web;
    };
    const Case cases[] = {{"missing", Web::missing},
                          {"a regular file", Web::regular_file},
                          {"read-only", Web::read_only}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the cache first means any fallback copy found afterwards was written by this
        // case, not left over from the one before.
        fs::remove_all(dir / "cache");
        if (c.web == Web::regular_file) {
            fs::create_directories(web.parent_path());
            write_file_atomic(web, "not a folder");
        } else if (c.web == Web::read_only) {
            // The previous case leaves a regular file at this path, and create_directories cannot
            // turn that file into a folder.
            fs::remove(web);
            fs::create_directories(web);
            write_file_atomic(web / "preview.css", "earlier copy");
            // make_read_only returns false on failure, and errno then holds the reason shown in
            // the message.
            if (!make_read_only(web))
                FOLIO_SKIP_OR_FAIL("bind mounts are not available: " << std::strerror(errno));
        }

        EXPECT_EQ(copy_preview_css(style, web, fallback), fallback / "preview.css");
        EXPECT_EQ(read_file(fallback / "preview.css"), read_file(style));
        // Each kind of refusal must leave the web path exactly as the case set it up.
        if (c.web == Web::missing) {
            EXPECT_FALSE(fs::exists(web)); // the web folder is not invented
        } else if (c.web == Web::regular_file) {
            EXPECT_EQ(read_file(web), "not a folder");
        } else {
            EXPECT_EQ(read_file(web / "preview.css"), "earlier copy");
        }
    }
}

TEST_F(PreviewCss, BothRefusingGiveNoPathAndKeepTheEarlierCopy) {
    // The web folder is read-only and holds an earlier copy; the fallback cannot be made.
    fs::create_directories(web);
    write_file_atomic(web / "preview.css", "earlier web copy");
    if (!make_read_only(web))
        FOLIO_SKIP_OR_FAIL("bind mounts are not available: " << std::strerror(errno));
    // No folder can be created under a regular file, so dir/blocker/preview can never be made.
    write_file_atomic(dir / "blocker", "x");
    // When both places refuse, the result is an empty path rather than an exception.
    EXPECT_EQ(copy_preview_css(style, web, dir / "blocker" / "preview"), fs::path());
    EXPECT_EQ(read_file(web / "preview.css"), "earlier web copy");

    // The web folder is missing and the fallback is read-only with an earlier copy.
    fs::create_directories(fallback);
    write_file_atomic(fallback / "preview.css", "earlier fallback copy");
    if (!make_read_only(fallback))
        FOLIO_SKIP_OR_FAIL("bind mounts are not available: " << std::strerror(errno));
    // The web path here is dir/no-web, which never exists, so only the read-only fallback is left
    // to try.
    EXPECT_EQ(copy_preview_css(style, dir / "no-web", fallback), fs::path());
    EXPECT_EQ(read_file(fallback / "preview.css"), "earlier fallback copy");
}

TEST_F(PreviewCss, MissingStyleSheetCopiesNothing) {
    fs::create_directories(web);
    write_file_atomic(web / "preview.css", "earlier copy");
    // A missing source gives an empty path, with nothing written: the web copy keeps its text and
    // the fallback folder is not created.
    EXPECT_EQ(copy_preview_css(dir / "project" / "absent.css", web, fallback), fs::path());
    EXPECT_EQ(read_file(web / "preview.css"), "earlier copy");
    EXPECT_FALSE(fs::exists(fallback));
}

TEST_F(PreviewCss, EmptyFolderPathsNeverMeanTheCurrentFolder) {
    // An empty current folder would reveal any file written through an empty web or fallback path.
    // The old folder is put back right after the call, because the working folder belongs to the
    // whole process.
    const fs::path previous = fs::current_path();
    fs::create_directories(dir / "cwd");
    fs::current_path(dir / "cwd");
    const fs::path result = copy_preview_css(style, fs::path(), fs::path());
    fs::current_path(previous);
    EXPECT_EQ(result, fs::path());
    EXPECT_FALSE(fs::exists(dir / "cwd" / "preview.css"));
}

} // namespace
} // namespace folio::theme
