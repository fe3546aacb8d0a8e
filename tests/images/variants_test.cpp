/*
 * Checks responsive variant generation on real pictures: which widths are made, their exact pixel
 * sizes, their quality against a reference resize, and when files are reused or made again. Also
 * covers metadata stripping, WebP twins, srcset text, broken and oversized inputs, paths that lead
 * out of the project, concurrent writers and the image priority counters. Most tests capture
 * stdout with console_of, because the "[GEN]", "[SKIP]", "[ERROR]" and "[CRITICAL]" lines are part
 * of the checked behaviour. Memory-heavy cases run in a separate process, so that each one's
 * resident peak can be measured on its own.
 */
#include "images/variants.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/srcset.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace folio::images {
namespace {

namespace fs = std::filesystem;
using folio::test::make_picture;
using folio::test::picture_size;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Registers the image library setup once for every test in this binary; the pointer is kept only
// so the registration runs during static initialisation.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// The console lines printed while `fn` runs.
template <typename Fn> std::string console_of(Fn fn) {
    // Whatever fn prints between these two calls goes into the returned string and not to the
    // terminal.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

using folio::test::count;

// Every file below `folder`, as "/"-separated paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    // Without follow_directory_symlink, the iterator does not descend into linked folders, so a
    // width folder that links elsewhere is not walked.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    // Sorted so that comparisons do not depend on the order the directory walk returns.
    std::sort(files.begin(), files.end());
    return files;
}

void make_older(const fs::path& file) {
    // One hour back is far more than any file-time granularity, so the file reliably compares as
    // older than its source.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

class VariantsTest : public testing::Test {
  protected:
    folio::test::TempDir project;
    // Safe only because project is declared above root, so it is constructed first and outlives
    // the reference.
    const fs::path& root = project.path();
};

TEST_F(VariantsTest, WidthsAndExactSizesFollowTheUprightPicture) {
    struct Case {
        std::string what;
        std::string path;
        int width, height, orientation;
        // An empty list asks for every standard width; a list that is not in order still gives an
        // ordered map.
        std::vector<int> sizes_asked; // none: every width
        VariantMap map;
        std::vector<std::pair<int, int>> sizes; // of the variants, ascending
    };
    // Heights are the upright height times the width ratio, truncated. For 1300 × 867: 480 gives
    // 320.1, so 320; 800 gives 533.5, so 533; 1200 gives 800.3, so 800. For 3333 × 2001 at 800:
    // 480.3, so 480. Orientation 6 turns 2400 × 1600 into 1600 × 2400 upright, so the widest width
    // is 1600 with height 2400. For 1000 × 999 at 480: 479.5, so 479. The 596 × 596 case gives 479
    // rather than 480 because 480/596 is computed first and then multiplied, landing just below
    // 480 before truncation.
    const std::vector<Case> cases = {
        {"1300 px JPEG",
         "kepek/a.jpg",
         1300,
         867,
         1,
         {},
         {{480, "smal/480/kepek/a.jpg"},
          {800, "smal/800/kepek/a.jpg"},
          {1200, "smal/1200/kepek/a.jpg"}},
         {{480, 320}, {800, 533}, {1200, 800}}},
        {"exactly 480 px",
         "kepek/b.png",
         480,
         300,
         1,
         {},
         {{480, "smal/480/kepek/b.png"}},
         {{480, 300}}},
        {"596 x 596: the quotient first, then truncated",
         "c.jpg",
         596,
         596,
         1,
         {},
         {{480, "smal/480/c.jpg"}},
         {{480, 479}}},
        {"phone picture stored 2400 x 1600 turned a quarter",
         "kepek/phone.jpg",
         2400,
         1600,
         6,
         {},
         {{480, "smal/480/kepek/phone.jpg"},
          {800, "smal/800/kepek/phone.jpg"},
          {1200, "smal/1200/kepek/phone.jpg"},
          {1600, "smal/1600/kepek/phone.jpg"}},
         {{480, 720}, {800, 1200}, {1200, 1800}, {1600, 2400}}},
        {"JPEG shrunk on load to a quarter, then reduced",
         "big.jpg",
         3333,
         2001,
         1,
         {800, 480},
         {{480, "smal/480/big.jpg"}, {800, "smal/800/big.jpg"}},
         {{480, 288}, {800, 480}}},
        {"WebP",
         "w/x.webp",
         1000,
         999,
         1,
         {},
         {{480, "smal/480/w/x.webp"}, {800, "smal/800/w/x.webp"}},
         {{480, 479}, {800, 799}}},
    };
    for (const auto& c : cases) {
        // The fourth argument is the band count (3, RGB); the fifth is the EXIF orientation stored
        // in the file.
        make_picture(root / c.path, c.width, c.height, 3, c.orientation);
        std::string lines;
        VariantMap map;
        lines =
            console_of([&] { map = generate_responsive_variants(c.path, root, c.sizes_asked); });
        EXPECT_EQ(map, c.map) << c.what;
        std::size_t i = 0;
        for (const auto& [width, variant] : c.map) {
            ASSERT_LT(i, c.sizes.size());
            EXPECT_EQ(picture_size(root / variant), c.sizes[i]) << c.what << " " << width;
            EXPECT_THAT(lines,
                        HasSubstr("[GEN] Creating " + std::to_string(width) +
                                  "px variant: " + fs::path(c.path).filename().string() + "\n"));
            ++i;
        }
        // The map and the GEN lines must agree one to one, so no width is made without being
        // reported and none is reported twice.
        EXPECT_EQ(count(lines, "[GEN]"), int(c.map.size())) << c.what;
    }
}

// Peak signal-to-noise ratio of two pictures of one size, all bands, in dB.
double psnr(const vips::VImage& a, const vips::VImage& b) {
    const vips::VImage difference = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    const double mse = (difference * difference).avg();
    // Identical pictures have an MSE of 0, and log10 of an infinite ratio has no finite value, so
    // that case is capped at 99 dB.
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(VariantsTest, EveryWidthMatchesALanczosResizeOfTheWholePicture) {
    // Each band its own detail (stripes across, stripes down, rings), so that a swapped or
    // shifted band, a pixel centre off by half a pixel, an edge read wrongly or a colour drifting
    // from one width to the next (narrower widths are made from wider ones) shows. Odd sizes:
    // no width divides the source.
    const int width = 2601, height = 1733;
    // xyz makes a two-band picture whose pixels hold their own x and y coordinates, so the stripes
    // and rings below are plain arithmetic on those bands.
    const vips::VImage xy = vips::VImage::xyz(width, height);
    const vips::VImage x = xy[0], y = xy[1];
    // Distance from the point (900, 700), so the rings sit off-centre and are not symmetric about
    // any crop or flip.
    const vips::VImage radius = ((x - 900) * (x - 900) + (y - 700) * (y - 700)).pow(0.5);
    // (libvips' sin takes degrees: periods of 24, 36 and 30 pixels, still 4.4 pixels or more at
    // 480 px, where Lanczos-3 keeps most of them.)
    const std::vector<vips::VImage> detail = {(x * 15).sin() * 90 + 128, (y * 10).sin() * 90 + 128,
                                              (radius * 12).sin() * 90 + 128, x * 0 + 255};
    const struct {
        const char* name;
        int bands;
    } cases[] = {{"szurke.png", 1}, {"szines.png", 3}, {"atlatszo.png", 4}};
    for (const auto& c : cases) {
        // One band gives a grey picture with vertical stripes, three give RGB, and four add the
        // opaque alpha. copy_memory renders the picture once, so the save below does not recompute
        // it.
        const vips::VImage source =
            vips::VImage::bandjoin(
                std::vector<vips::VImage>(detail.begin(), detail.begin() + c.bands))
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", c.bands == 1
                                                                        ? VIPS_INTERPRETATION_B_W
                                                                        : VIPS_INTERPRETATION_sRGB))
                .copy_memory();
        fs::create_directories(root / "kepek");
        // Compression level 1 keeps the PNG save of this large picture quick; it is lossless at
        // any level.
        source.write_to_file((root / "kepek" / c.name).c_str(),
                             vips::VImage::option()->set("compression", 1));
        console_of([&] {
            EXPECT_EQ(generate_responsive_variants(std::string("kepek/") + c.name, root).size(),
                      RESPONSIVE_SIZES.size());
        });
        // The variants are RGB without alpha, as the RGBA test further down shows, so the
        // reference uses only the first three bands.
        const vips::VImage opaque =
            c.bands == 4 ? source.extract_band(0, vips::VImage::option()->set("n", 3)) : source;
        for (const int w : RESPONSIVE_SIZES) {
            const int h = variant_height(w, width, height);
            // In floating point: libvips' 8-bit vertical reduction is itself a few dB off.
            const vips::VImage reference =
                opaque.cast(VIPS_FORMAT_FLOAT)
                    .resize(double(w) / width, vips::VImage::option()
                                                   ->set("vscale", double(h) / height)
                                                   ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                                   ->set("gap", 0.0));
            const auto variant = vips::VImage::new_from_file(
                (root / "smal" / std::to_string(w) / "kepek" / c.name).c_str());
            ASSERT_EQ(variant.width(), w) << c.name;
            ASSERT_EQ(variant.height(), h) << c.name;
            ASSERT_EQ(variant.bands(), opaque.bands()) << c.name;
            // 50 dB means a mean squared error below 255²/10⁵, about 0.65 on the 0–255 scale.
            EXPECT_GT(psnr(variant, reference), 50.0) << c.name << " " << w << " px";
        }
    }
}

TEST_F(VariantsTest, GenLinesComeInAscendingOrder) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    const auto lines = console_of([&] { generate_responsive_variants("kepek/a.jpg", root); });
    EXPECT_EQ(lines, "[GEN] Creating 480px variant: a.jpg\n"
                     "[GEN] Creating 800px variant: a.jpg\n"
                     "[GEN] Creating 1200px variant: a.jpg\n");
}

// 300 px is narrower than the smallest width, 480. The map then holds one entry, under 99999, that
// names the source itself; no file is written and no line is printed.
TEST_F(VariantsTest, NarrowPictureGetsTheFallbackAndNoFile) {
    make_picture(root / "kepek/kicsi.png", 300, 200);
    const auto lines = console_of([&] {
        EXPECT_EQ(generate_responsive_variants("kepek/kicsi.png", root),
                  (VariantMap{{99999, "kepek/kicsi.png"}}));
    });
    EXPECT_EQ(lines, "");
    EXPECT_EQ(files_below(root / "smal"), std::vector<std::string>{});
}

TEST_F(VariantsTest, MissingSourcePrintsSkipAndGivesNoMap) {
    const auto lines = console_of(
        [&] { EXPECT_EQ(generate_responsive_variants("kepek/nincs.jpg", root), VariantMap{}); });
    // The SKIP line gives the full path joined to the project root, not the stored relative path.
    EXPECT_EQ(lines, "[SKIP] Source missing: " + (root / "kepek/nincs.jpg").string() + "\n");
}

// Reuse depends on file times alone: a variant at least as new as its source is kept, and a call
// that keeps everything prints nothing.
TEST_F(VariantsTest, FreshVariantsAreKeptAndANewerSourceRemakesThemAll) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    const auto first = generate_responsive_variants("kepek/a.jpg", root);
    const auto again =
        console_of([&] { EXPECT_EQ(generate_responsive_variants("kepek/a.jpg", root), first); });
    EXPECT_EQ(again, "");

    // The source is set five seconds newer than the 1200 variant. The test expects all three
    // widths to be remade, so each must be older than the source by then.
    fs::last_write_time(root / "kepek/a.jpg", fs::last_write_time(root / "smal/1200/kepek/a.jpg") +
                                                  std::chrono::seconds(5));
    const auto remade =
        console_of([&] { EXPECT_EQ(generate_responsive_variants("kepek/a.jpg", root), first); });
    EXPECT_EQ(count(remade, "[GEN]"), 3);

    // Only the stale width is made again.
    fs::last_write_time(root / "kepek/a.jpg", fs::last_write_time(root / "smal/480/kepek/a.jpg") -
                                                  std::chrono::seconds(1));
    make_older(root / "smal/800/kepek/a.jpg");
    const auto one = console_of([&] { generate_responsive_variants("kepek/a.jpg", root); });
    EXPECT_EQ(one, "[GEN] Creating 800px variant: a.jpg\n");
}

TEST_F(VariantsTest, StoredPathFormsNormaliseToTheSameVariants) {
    make_picture(root / "kepek/a.jpg", 900, 600);
    const VariantMap expected{{480, "smal/480/kepek/a.jpg"}, {800, "smal/800/kepek/a.jpg"}};
    // A leading "/" or "//", and backslashes used as separators, all normalise to the same
    // relative path, so every form maps to the same two files.
    for (const std::string path :
         {"kepek/a.jpg", "/kepek/a.jpg", "kepek\\a.jpg", "\\kepek\\a.jpg", "//kepek/a.jpg"}) {
        EXPECT_EQ(generate_responsive_variants(path, root), expected) << path;
    }
    // Five calls with different path forms still leave only two files, so no form created a second
    // copy under another name.
    EXPECT_EQ(files_below(root / "smal"),
              (std::vector<std::string>{"480/kepek/a.jpg", "800/kepek/a.jpg"}));
}

TEST_F(VariantsTest, NonAsciiNamesKeepTheirBytesAndAreEncodedInSrcset) {
    make_picture(root / "kepek/őszi kép.jpg", 500, 400);
    // The 500 px picture gets only the 480 width.
    const SrcSet found = build_srcset("kepek/őszi kép.jpg", root);
    EXPECT_TRUE(fs::exists(root / "smal/480/kepek/őszi kép.jpg"));
    // The file on disk keeps the raw UTF-8 bytes and the space, while src and srcset carry the
    // percent-encoded form of the same path.
    EXPECT_EQ(found.src, "smal/480/kepek/%C5%91szi%20k%C3%A9p.jpg");
    EXPECT_EQ(found.srcset, "smal/480/kepek/%C5%91szi%20k%C3%A9p.jpg 480w");
}

TEST_F(VariantsTest, SrcsetKnowsThePixelSizeOfWhatSrcNames) {
    // The widest variant of 900 × 601 is 800 wide; its height is 601 × 800/900 = 534.2, rounded
    // down to 534.
    make_picture(root / "kepek/fekvo.jpg", 900, 601);
    // Stored 400 × 600 with orientation 6, it is 600 × 400 upright, so only the 480 width fits,
    // giving 480 × 320.
    make_picture(root / "kepek/allo.jpg", 400, 600, 3, 6); // stored turned: upright 600 × 400
    make_picture(root / "kepek/kicsi.png", 300, 200);
    struct Case {
        std::string path;
        int width, height; // of src
        std::string sizes;
    } const cases[] = {
        // the widest variant, its height rounded down as the variant's is
        {"kepek/fekvo.jpg", 800, 534, "(max-width: 768px) min(100vw, 375px), 375px"},
        {"kepek/allo.jpg", 480, 320, "(max-width: 768px) min(100vw, 375px), 375px"},
        // no variant: the source itself
        {"kepek/kicsi.png", 300, 200, "(max-width: 768px) min(100vw, 375px), 375px"},
        // nothing read: no size
        {"kepek/nincs.jpg", 0, 0, "tartalék"},
    };
    for (const auto& c : cases) {
        SrcSet found;
        console_of([&] { found = build_srcset(c.path, root); });
        EXPECT_EQ(found.width, c.width) << c.path;
        EXPECT_EQ(found.height, c.height) << c.path;
        // Once a size is known, the sizes text is the same for every picture in this table; with
        // width 0 the fallback text passed in comes back unchanged.
        EXPECT_EQ(thumbnail_sizes(found, 250, "tartalék"), c.sizes) << c.path;
        if (c.width > 0) {
            // Opens the file that src names, to confirm that the reported size is the real pixel
            // size of that file.
            const auto [w, h] = picture_size(root / found.src);
            EXPECT_EQ(w, c.width) << c.path;
            EXPECT_EQ(h, c.height) << c.path;
        }
    }
}

TEST_F(VariantsTest, WebpTwinsStandBesideJpegAndPngVariantsWhenAsked) {
    make_picture(root / "kepek/a.jpg", 900, 600);
    make_picture(root / "kepek/a.png", 500, 500);
    make_picture(root / "kepek/b.webp", 900, 600);
    Variants jpeg, png, webp;
    console_of([&] {
        // A twin's name is the variant's full name with ".webp" added, so a.jpg and a.png in one
        // folder keep separate twins.
        jpeg = make_variants("kepek/a.jpg", root, {.webp = true});
        png = make_variants("kepek/a.png", root, {.webp = true});
        webp = make_variants("kepek/b.webp", root, {.webp = true});
    });
    EXPECT_EQ(jpeg.webp,
              (VariantMap{{480, "smal/480/kepek/a.jpg.webp"}, {800, "smal/800/kepek/a.jpg.webp"}}));
    // The 500 px PNG has only the 480 width, so it has only one twin.
    EXPECT_EQ(png.webp, (VariantMap{{480, "smal/480/kepek/a.png.webp"}}));
    EXPECT_TRUE(webp.webp.empty()); // a WebP source's variants are WebP already
    for (const auto& file : {"smal/800/kepek/a.jpg.webp", "smal/480/kepek/a.png.webp"}) {
        std::ifstream in(root / file, std::ios::binary);
        std::string head(12, '\0');
        in.read(head.data(), 12);
        // A WebP file starts with "RIFF", then a 4-byte size, then "WEBP". Bytes 0–3 and 8–11 are
        // compared, and the size field is skipped.
        EXPECT_EQ(head.substr(0, 4) + head.substr(8, 4), "RIFFWEBP") << file;
    }
    EXPECT_EQ(picture_size(root / "smal/800/kepek/a.jpg.webp"), (std::pair{800, 533}));
    EXPECT_EQ(srcset_texts(jpeg, "kepek/a.jpg").webp_srcset,
              "smal/480/kepek/a.jpg.webp 480w,\n    smal/800/kepek/a.jpg.webp 800w");

    // Fresh twins are not made again; a missing one is, alone.
    fs::remove(root / "smal/480/kepek/a.jpg.webp");
    // Checked below to confirm that only the missing twin is written, and the 480 JPEG variant
    // beside it is left alone.
    const auto before = fs::last_write_time(root / "smal/480/kepek/a.jpg");
    std::string lines =
        console_of([&] { jpeg = make_variants("kepek/a.jpg", root, {.webp = true}); });
    EXPECT_THAT(lines, HasSubstr("Creating 480px"));
    EXPECT_THAT(lines, Not(HasSubstr("Creating 800px")));
    EXPECT_TRUE(fs::exists(root / "smal/480/kepek/a.jpg.webp"));
    EXPECT_EQ(fs::last_write_time(root / "smal/480/kepek/a.jpg"), before);

    // Without the request: no twins in the answer, none written.
    lines = console_of([&] { jpeg = make_variants("kepek/a.jpg", root); });
    EXPECT_TRUE(jpeg.webp.empty());
    EXPECT_EQ(srcset_texts(jpeg, "kepek/a.jpg").webp_srcset, "");
}

TEST_F(VariantsTest, RgbaPictureGivesRgbVariantsWithTheColoursKept) {
    // Fully transparent pixels: compositing onto black would make them black.
    make_picture(root / "kepek/rgba.png", 1000, 500, 4);
    // make_picture with 4 bands gives fully transparent pixels. A green-band average above 60 in
    // each variant shows their colour survived rather than turning black.
    generate_responsive_variants("kepek/rgba.png", root);
    for (const auto* variant : {"smal/480/kepek/rgba.png", "smal/800/kepek/rgba.png"}) {
        const auto image = vips::VImage::new_from_file((root / variant).c_str());
        EXPECT_EQ(image.bands(), 3) << variant;
        EXPECT_GT(image.extract_band(1).avg(), 60.0) << variant;
    }
}

TEST_F(VariantsTest, NoMetadataReachesAVariant) {
    vips::VImage image =
        vips::VImage::black(1000, 700, vips::VImage::option()->set("bands", 3)) + 90;
    image = image.cast(VIPS_FORMAT_UCHAR).copy();
    image.set("exif-ifd0-Make", "SecretCam");
    image.set("exif-ifd0-Artist", "Jane Placeholder");
    fs::create_directories(root / "kepek");
    image.write_to_file((root / "kepek/exif.jpg").c_str());
    const auto source = vips::VImage::new_from_file((root / "kepek/exif.jpg").c_str());
    // Without EXIF in the source, the checks below would pass trivially.
    ASSERT_NE(source.get_typeof("exif-data"), 0) << "the test picture must carry EXIF";

    generate_responsive_variants("kepek/exif.jpg", root);
    for (const auto* variant : {"smal/480/kepek/exif.jpg", "smal/800/kepek/exif.jpg"}) {
        const auto out = vips::VImage::new_from_file((root / variant).c_str());
        EXPECT_EQ(out.get_typeof("exif-data"), 0) << variant;
        std::ifstream in(root / variant, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Searching the raw bytes, not just the decoded metadata, catches a camera tag that is
        // kept in any other segment.
        EXPECT_THAT(bytes, AllOf(Not(HasSubstr("SecretCam")), Not(HasSubstr("Exif")))) << variant;
    }
}

// Each broken input fails in its own way: a JPEG cut in half, an empty file, text named .png, a
// folder named .jpg, and a FIFO. A FIFO with no writer would block a plain open for reading, so
// this case also shows that the call returns.
TEST_F(VariantsTest, BrokenPicturesGiveTheCriticalLineAndNoVariant) {
    make_picture(root / "kepek/whole.jpg", 1300, 867);
    std::string bytes;
    {
        std::ifstream in(root / "kepek/whole.jpg", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(root / "kepek/truncated.jpg", std::ios::binary)
        << bytes.substr(0, bytes.size() / 2);
    std::ofstream(root / "kepek/empty.jpg", std::ios::binary);
    std::ofstream(root / "kepek/text.png", std::ios::binary) << "not a picture at all";
    fs::create_directories(root / "kepek/folder.jpg");
    ASSERT_EQ(::mkfifo((root / "kepek/fifo.jpg").c_str(), 0600), 0);

    for (const std::string name :
         {"truncated.jpg", "empty.jpg", "text.png", "folder.jpg", "fifo.jpg"}) {
        const auto lines = console_of([&] {
            EXPECT_EQ(generate_responsive_variants("kepek/" + name, root), VariantMap{}) << name;
        });
        EXPECT_THAT(lines, testing::StartsWith("[CRITICAL] Error processing " + name + ": "))
            << name;
        // Exactly one line: one CRITICAL line per picture, with no second report of the same
        // failure.
        EXPECT_EQ(count(lines, "\n"), 1) << lines;
        EXPECT_THAT(lines, Not(HasSubstr("[GEN]")));
    }
    EXPECT_EQ(files_below(root / "smal"), std::vector<std::string>{});
    // The project folder itself (an image block without a picture) is no picture either.
    const auto lines = console_of([&] { generate_responsive_variants("", root); });
    EXPECT_THAT(lines, testing::StartsWith("[CRITICAL] Error processing : "));
}

// A PNG file that says it is `width` × `height` pixels: the signature, the header chunk, a
// scrap of compressed data and the end. Tiny on disk, as a picture bomb is.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // A bitwise CRC-32, as PNG chunks carry over their type and data. 0u - (crc & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is XORed in only on those
    // steps.
    auto crc32 = [](std::string_view bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const char c : bytes) {
            crc ^= static_cast<unsigned char>(c);
            for (int k = 0; k < 8; ++k) {
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    };
    auto be32 = [](std::uint32_t v) {
        // Big-endian: the most significant byte comes first, as PNG stores its lengths and sizes.
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](std::string_view type, std::string_view data) {
        const std::string body = std::string(type) + std::string(data);
        // A chunk is laid out as the data length, then type and data, then the CRC of type and
        // data; the length does not count the type.
        return be32(std::uint32_t(data.size())) + body + be32(crc32(body));
    };
    // The claimed width and height, followed by five fixed header bytes.
    const std::string header = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
    const std::string data{'\x78', '\x9c', '\x63', '\x00', '\x00', '\x00', '\x01', '\x00', '\x01'};
    // The 8-byte signature must be written with an explicit length because it contains a NUL-free
    // but non-text byte sequence that a plain literal constructor would not bound reliably.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
           chunk("IEND", "");
}

// Under a sanitizer a process's memory is mostly the sanitizer's own (shadow memory, freed blocks
// held back): its peaks say nothing of the program's, so only the outcomes are checked there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool PEAKS_MEAN_SOMETHING = false;
#else
// Without a sanitizer, the peak of a child that reads nothing but a header stays small enough to
// bound.
constexpr bool PEAKS_MEAN_SOMETHING = true;
#endif

struct ChildRun {
    // Stays -1, with peak 0, when the spawn fails; the peak check in the tests then catches the
    // failure.
    int status = -1;
    double peak_mb = 0;
    std::string console;
};

// Makes the variants of `picture` in a process of its own; its exit status, the peak of its
// resident memory as the kernel counted it (the child's own VmHWM), and what it printed.
ChildRun make_variants_in_child(const fs::path& root, const std::string& picture) {
    // The log is placed next to the project folder and named after it, so it never appears in any
    // listing of the project itself.
    const fs::path log = root.parent_path() / (root.filename().string() + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's stdout goes to the log: it carries both the console lines and the peak
    // figure.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = FOLIO_VARIANTS_CHILD;
    std::string folder = root.string();
    std::string path = picture;
    // posix_spawn takes char* arguments, so the strings are copied into local std::strings first.
    // The argument order is the program, the project folder, then the picture path, ending with
    // the terminating null.
    std::array<char*, 4> argv{program.data(), folder.data(), path.data(), nullptr};
    pid_t pid = 0;
    ChildRun run;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit gives its exit code; a child killed by a signal gives the negated signal
    // number, so it can never look like success.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::ifstream in(log);
    run.console.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(log);
    // The last "peak_kib " in the output is used, and the nine characters of that marker are
    // skipped. For example, "peak_kib 153600" gives 150 MB.
    if (const auto at = run.console.rfind("peak_kib "); at != std::string::npos) {
        run.peak_mb = std::stod(run.console.substr(at + 9)) / 1024.0;
    }
    return run;
}

TEST_F(VariantsTest, PictureBombsAreRefusedAndLargePicturesReadWithinBoundedMemory) {
    // 40000 × 40000 pixels in a file of a few hundred bytes: refused from its header alone.
    fs::create_directories(root / "kepek");
    // 40000 × 40000 is 1.6 billion pixels, far above the limit of 100 megapixels.
    std::ofstream(root / "kepek/bomba.png", std::ios::binary) << png_claiming(40000, 40000);
    const auto bomb = make_variants_in_child(root, "kepek/bomba.png");
    // Exit code 1 together with the CRITICAL line shows the refusal was a handled error, not a
    // crash or an out-of-memory kill.
    EXPECT_EQ(bomb.status, 1) << bomb.console;
    EXPECT_THAT(bomb.console,
                HasSubstr("[CRITICAL] Error processing bomba.png: 40000 x 40000 pixels is more "
                          "than the largest picture that is read (100 megapixels)"));
    EXPECT_GT(bomb.peak_mb, 0) << bomb.console;
    if (PEAKS_MEAN_SOMETHING) {
        EXPECT_LT(bomb.peak_mb, 150) << "MB";
    }
    EXPECT_EQ(files_below(root / "smal"), std::vector<std::string>{});

    // Pictures at the limit, in the forms whose decoders hold the most: an interlaced 16-bit PNG
    // with alpha, a lossless WebP and a progressive JPEG without chroma subsampling (each decoded
    // whole by its library), and a PNG and a baseline JPEG that are reduced while read.
    const int side = 10000;
    // 10000 × 10000 is 10⁸ pixels, which must not exceed MAX_SOURCE_PIXELS, so every case below
    // sits at the limit but is still read.
    ASSERT_LE(std::int64_t(side) * side, MAX_SOURCE_PIXELS);
    const auto grey = [&](int bands) {
        return (vips::VImage::black(side, side, vips::VImage::option()->set("bands", bands)) + 90)
            .cast(VIPS_FORMAT_UCHAR);
    };
    const struct {
        const char* name;
        vips::VImage image;
        // The 16-bit PNG is both interlaced and has alpha. The progressive JPEG turns off chroma
        // subsampling. Each option is chosen so that its decoder has to hold the whole picture in
        // memory.
        vips::VOption* options;
    } cases[] = {
        {"sor.png", grey(3), vips::VImage::option()->set("compression", 1)},
        {"atlapolt16.png",
         grey(4)
             .cast(VIPS_FORMAT_USHORT)
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
         vips::VImage::option()->set("compression", 1)->set("interlace", true)},
        {"vesztesegmentes.webp", grey(3), vips::VImage::option()->set("lossless", true)},
        {"progressziv.jpg", grey(3),
         vips::VImage::option()
             ->set("interlace", true)
             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)},
        {"alap.jpg", grey(3), vips::VImage::option()},
    };
    for (const auto& c : cases) {
        c.image.write_to_file((root / "kepek" / c.name).c_str(), c.options);
        const auto run = make_variants_in_child(root, std::string("kepek/") + c.name);
        EXPECT_EQ(run.status, 0) << c.name << run.console;
        // The widest width a 10000 px square reaches is 2400, so a 2400 × 2400 file proves the
        // whole picture was read and reduced.
        EXPECT_EQ(picture_size(root / "smal/2400/kepek" / c.name), std::make_pair(2400, 2400))
            << c.name;
        EXPECT_GT(run.peak_mb, 0) << run.console;
        if (PEAKS_MEAN_SOMETHING) {
            EXPECT_LT(run.peak_mb, 1200) << c.name;
        }
        // Printed so the measured peaks can be read in the test log even when they are not
        // checked.
        std::cout << "[ MEASURED ] " << c.name << " " << side << " x " << side << ": peak "
                  << run.peak_mb << " MB\n";
    }
}

TEST_F(VariantsTest, NothingIsWrittenOutsideTheWidthFolders) {
    folio::test::TempDir outside;
    make_picture(outside / "out.jpg", 1000, 800);
    // The path climbs out of the project into a sibling temporary folder.
    const std::string climbing = "../" + outside.path().filename().string() + "/out.jpg";
    // A path leading out gets the fallback map with the path itself, and no file is written on
    // either side.
    EXPECT_EQ(generate_responsive_variants(climbing, root), (VariantMap{{99999, climbing}}));
    EXPECT_EQ(files_below(root), std::vector<std::string>{});
    EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{"out.jpg"});

    // A width folder that links elsewhere (here onto the project folder itself) is not written
    // through: its variant would replace the source.
    make_picture(root / "kepek/a.jpg", 1000, 800);
    fs::create_directories(root / "smal");
    // smal/480 now links to the project root, so smal/480/kepek/a.jpg is the source file itself.
    fs::create_directory_symlink(root, root / "smal/480");
    const auto before = fs::last_write_time(root / "kepek/a.jpg");
    std::string lines;
    VariantMap map;
    lines = console_of([&] { map = generate_responsive_variants("kepek/a.jpg", root); });
    // The failed 480 save drops only that width; the 800 variant is still made and returned.
    EXPECT_EQ(map, (VariantMap{{800, "smal/800/kepek/a.jpg"}}));
    EXPECT_THAT(lines, HasSubstr("[ERROR] Failed to save 480px variant: "));
    EXPECT_EQ(picture_size(root / "kepek/a.jpg"), std::make_pair(1000, 800));
    // The same file time and pixel size show the source was neither replaced nor rewritten.
    EXPECT_EQ(fs::last_write_time(root / "kepek/a.jpg"), before);
}

TEST_F(VariantsTest, APictureLinkedFromOutsideTheProjectIsNotRead) {
    folio::test::TempDir outside;
    make_picture(outside / "titok.jpg", 1000, 800);
    make_picture(root / "kepek/sajat.jpg", 1000, 800);
    fs::create_symlink(outside / "titok.jpg", root / "kepek/kulso.jpg");
    fs::create_directory_symlink(outside.path(), root / "kulso_mappa");
    // A relative link target is resolved against the link's own folder, so "sajat.jpg" points to
    // kepek/sajat.jpg inside the project.
    fs::create_symlink("sajat.jpg", root / "kepek/belso.jpg");

    for (const std::string path : {"kepek/kulso.jpg", "kulso_mappa/titok.jpg"}) {
        const auto lines = console_of(
            [&] { EXPECT_EQ(generate_responsive_variants(path, root), VariantMap{}) << path; });
        // The SKIP line gives the path as joined to the project root, not where the link leads.
        EXPECT_EQ(lines,
                  "[SKIP] Source outside the project folder: " + (root / path).string() + "\n");
    }
    EXPECT_EQ(files_below(root / "smal"), std::vector<std::string>{});
    // A link to another place inside the folder is a picture like any other.
    EXPECT_EQ(generate_responsive_variants("kepek/belso.jpg", root),
              (VariantMap{{480, "smal/480/kepek/belso.jpg"}, {800, "smal/800/kepek/belso.jpg"}}));
}

TEST_F(VariantsTest, NoProjectFolderMeansNoFilesAndTheFallback) {
    // With no project folder, nothing can be written, so the fallback map holds the path with its
    // leading "/" removed.
    EXPECT_EQ(generate_responsive_variants("/kepek/a.jpg", {}),
              (VariantMap{{99999, "kepek/a.jpg"}}));
}

TEST_F(VariantsTest, ConcurrentWritersOfOneVariantEachLeaveAWholeFile) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    for (int round = 0; round < 3; ++round) {
        // The writers are std::jthread, so clearing the vector joins every one of them before any
        // file is checked.
        std::vector<std::jthread> writers;
        for (int i = 0; i < 3; ++i) {
            writers.emplace_back([&] { generate_responsive_variants("kepek/a.jpg", root); });
        }
        writers.clear();
        for (const auto& file : files_below(root / "smal")) {
            // VIPS_FAIL_ON_TRUNCATED makes a cut-off file fail to load, so a torn write would not
            // pass unnoticed.
            const auto image = vips::VImage::new_from_file(
                (root / "smal" / file).c_str(),
                vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            EXPECT_GT(image.avg(), 0.0) << file; // decodes whole
        }
        // Three files means one per width, with no leftover temporary name from the concurrent
        // writes.
        EXPECT_EQ(files_below(root / "smal").size(), 3u) << "no temporary file is left";
        for (const auto& file : files_below(root / "smal")) {
            // Aging every variant makes them all stale again, so the next round's writers race
            // over the same files again.
            make_older(root / "smal" / file);
        }
    }
}

TEST(ImagePriority, FirstFiveAfterAResetAreHighAcrossThreads) {
    reset_image_priority();
    std::vector<std::string> got;
    for (int i = 0; i < 7; ++i) {
        got.push_back(_next_image_priority());
    }
    // After a reset, the program-wide count gives "high" five times, then an empty string for
    // every later call.
    EXPECT_EQ(got, (std::vector<std::string>{"high", "high", "high", "high", "high", "", ""}));

    // The program's count is one for every thread: previews rendered anywhere continue it, and
    // threads counting at once still get five "high" in all.
    reset_image_priority();
    std::atomic<int> high{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    high += _next_image_priority() == "high" ? 1 : 0;
                }
            });
        }
    }
    // Four threads make 400 calls between them, and exactly five of those get "high", so the
    // shared count neither loses nor repeats a turn.
    EXPECT_EQ(high, 5);

    // A page's own count leaves the program's alone; only one of its pictures comes first.
    ImagePriority page;
    // A fresh page count reports one high-priority picture, and then no more.
    EXPECT_TRUE(page.high_priority_picture());
    EXPECT_FALSE(page.high_priority_picture());
    EXPECT_FALSE(page.first_picture());
    for (int i = 0; i < 3; ++i) {
        // After those calls the page count still gives "high" three times and then "". A reset
        // marks the next picture as the first again.
        EXPECT_EQ(page.next(), "high");
    }
    EXPECT_EQ(page.next(), "");
    page.reset();
    EXPECT_TRUE(page.first_picture());
    // The page count's reset leaves the program-wide count alone, which is still used up from the
    // threaded run.
    EXPECT_EQ(_next_image_priority(), "");
}

} // namespace
} // namespace folio::images
