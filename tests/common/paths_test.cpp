/*
 * Checks the path helpers one by one: percent decoding and encoding of URL paths, detection of a
 * leading URL scheme, component-wise containment of one path in another, and resolve_inside.
 * resolve_inside joins a request path to a project root and hands back the canonical file only
 * while it stays inside that root. The ResolveInside fixture builds a small project whose symbolic
 * links point both inward and outward, so the refusals are tested against real links on disk
 * rather than against text alone.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "support/temp_dir.hpp"

namespace folio {
namespace {

namespace fs = std::filesystem;

// Malformed input gives std::nullopt rather than a partial string: a "%" with fewer than two hex
// digits after it, non-hex digits, or an escape that yields a NUL byte. Hex digits are accepted in
// either case, and "+" stays a plus.
TEST(PercentDecode, Cases) {
    EXPECT_EQ(percent_decode("kepek/my%20photo.jpg"), "kepek/my photo.jpg");
    EXPECT_EQ(percent_decode("%C3%A9j"), "\xC3\xA9j");
    EXPECT_EQ(percent_decode("%2e%2E%2f"), "../");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode(""), "");
    EXPECT_EQ(percent_decode("100%"), std::nullopt);
    EXPECT_EQ(percent_decode("%"), std::nullopt);
    EXPECT_EQ(percent_decode("%4"), std::nullopt);
    EXPECT_EQ(percent_decode("%zz"), std::nullopt);
    EXPECT_EQ(percent_decode("a%00b"), std::nullopt);
}

// The publishing scan needs any scheme ("mailto:", "data:"); the preview and the sitemap only
// addresses with an authority ("https://").
TEST(Scheme, BeginsWithASchemeAndPerhapsSlashes) {
    // Each row gives the strongest form a text begins with, so both predicates are checked against
    // a single label.
    enum class Begins { with_nothing, with_scheme, with_scheme_and_slashes };
    using enum Begins;
    const std::pair<std::string_view, Begins> cases[] = {
        {"https://example.com/a.jpg", with_scheme_and_slashes},
        {"HTTP://x", with_scheme_and_slashes},
        {"svn+ssh://host/x", with_scheme_and_slashes},
        {"a1.b-c+d://x", with_scheme_and_slashes},
        {"mailto:a@b.hu", with_scheme},
        {"data:image/png;base64,AAAA", with_scheme},
        {"c:/kepek/a.jpg", with_scheme},
        {"https:/one-slash", with_scheme},
        {"a:", with_scheme},
        {"kepek/a:b.jpg", with_nothing}, // "/" comes before the ":"
        {"./a:b.html", with_nothing},
        {"1ab://x", with_nothing}, // a scheme begins with a letter
        {"://x", with_nothing},
        {":x", with_nothing},
        {"a b://x", with_nothing},
        {"\xC3\xA9://x", with_nothing},
        {"//host/path", with_nothing},
        {"/kepek/a.jpg", with_nothing},
        {"https", with_nothing},
        {"", with_nothing},
    };
    // A text with scheme and slashes also counts as beginning with a scheme, so begins_with_scheme
    // is true for both non-empty labels.
    for (const auto& [text, begins] : cases) {
        EXPECT_EQ(begins_with_scheme(text), begins != with_nothing) << text;
        EXPECT_EQ(begins_with_scheme_and_slashes(text), begins == with_scheme_and_slashes) << text;
    }
}

// Letters, digits, "-", "_", ".", "~" and "/" pass through unchanged, and every other byte becomes
// "%" followed by two upper-case hex digits, including "%" itself, "+" and any byte of a
// multi-byte UTF-8 character.
TEST(PercentEncodePath, KeepsUnreservedAndSlashesEncodesEveryOtherByte) {
    EXPECT_EQ(percent_encode_path("kepek/\xC5\x91szi k\xC3\xA9p.jpg"),
              "kepek/%C5%91szi%20k%C3%A9p.jpg");
    EXPECT_EQ(percent_encode_path("smal/480/a-b_c.d~e.JPG"), "smal/480/a-b_c.d~e.JPG");
    EXPECT_EQ(percent_encode_path("a,b c%d?e#f+g&h\"i'j"), "a%2Cb%20c%25d%3Fe%23f%2Bg%26h%22i%27j");
    EXPECT_EQ(percent_encode_path(""), "");
    // Decoding gives back every byte, a NUL aside.
    std::string all;
    // Starts at 1 because a NUL is the one byte percent_decode refuses, so the round trip can only
    // cover bytes 1 to 255.
    for (int byte = 1; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    EXPECT_EQ(percent_decode(percent_encode_path(all)), all);
}

// Containment is decided per path component, not per character: "/pa" shares the prefix "/p" but
// is not inside "/p". A trailing slash on the outer path changes nothing, and the root "/"
// contains everything.
TEST(IsWithin, ComparesWholeComponents) {
    struct Case {
        const char* outer;
        const char* inner;
        bool within;
    };
    const Case cases[] = {
        {"/p", "/p", true},         {"/p", "/p/a/b", true},   {"/p/", "/p/a", true},
        {"/p", "/pa", false},       {"/p/a", "/p", false},    {"/p", "/q/a", false},
        {"/p/x", "/p/xy/z", false}, {"/", "/anything", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(c.outer, c.inner), c.within) << c.outer << " " << c.inner;
    }
}

class ResolveInside : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() / "project";
        fs::create_directories(root / "kepek");
        std::ofstream(root / "kepek" / "a b.jpg") << "x";
        std::ofstream(dir.path() / "secret.txt") << "secret";
        // A file link leading out of the root: resolve_inside must follow it and then refuse.
        fs::create_symlink(dir.path() / "secret.txt", root / "kepek" / "out.txt");
        fs::create_symlink(root / "kepek" / "a b.jpg", root / "kepek" / "in.jpg");
        // A folder link leading out of the root: it catches a check that would only look at the
        // last path component.
        fs::create_directory_symlink(dir.path(), root / "up");
    }
    test::TempDir dir;
    fs::path root;
};

TEST_F(ResolveInside, ServesFilesInsideTheRoot) {
    // Expected paths are canonical because resolve_inside returns the real, link-free location, as
    // the in.jpg case shows.
    const auto real_root = fs::canonical(root);
    EXPECT_EQ(resolve_inside(root, "kepek/a b.jpg"), real_root / "kepek" / "a b.jpg");
    EXPECT_EQ(resolve_inside(root, "./kepek//a b.jpg"), real_root / "kepek" / "a b.jpg");
    EXPECT_EQ(resolve_inside(root, "kepek/in.jpg"), real_root / "kepek" / "a b.jpg");
    // A missing file still resolves; the caller answers 404.
    EXPECT_EQ(resolve_inside(root, "kepek/none.jpg"), real_root / "kepek" / "none.jpg");
}

// Covers every way out: "..", an absolute path, a path starting with "//", a path using
// backslashes, and links leading out. Also "kepek/..", which resolves to the root itself and is
// refused like the rest.
TEST_F(ResolveInside, RefusesEveryWayOut) {
    for (const char* path :
         {"../secret.txt", "kepek/../../secret.txt", "kepek/..", "..", "/etc/passwd",
          "//etc/passwd", "kepek\\..\\..\\secret.txt", "kepek/out.txt", "up/secret.txt"}) {
        EXPECT_EQ(resolve_inside(root, path), std::nullopt) << path;
    }
}

} // namespace
} // namespace folio
