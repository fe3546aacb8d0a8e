#include "images/variants.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/srcset.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace folio::images {
namespace {

namespace fs = std::filesystem;
using folio::test::make_picture;
using folio::test::picture_size;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// The console lines printed while `fn` runs.
template <typename Fn> std::string console_of(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Every file below `folder`, as "/"-separated paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void make_older(const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

class VariantsTest : public testing::Test {
  protected:
    folio::test::TempDir project;
    const fs::path& root = project.path();
};

TEST_F(VariantsTest, WidthsAndExactSizesFollowTheUprightPicture) {
    struct Case {
        std::string what;
        std::string path;
        int width, height, orientation;
        std::vector<int> sizes_asked; // none: every width
        VariantMap map;
        std::vector<std::pair<int, int>> sizes; // of the variants, ascending
    };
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
        EXPECT_EQ(count(lines, "[GEN]"), int(c.map.size())) << c.what;
    }
}

TEST_F(VariantsTest, GenLinesComeInAscendingOrder) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    const auto lines = console_of([&] { generate_responsive_variants("kepek/a.jpg", root); });
    EXPECT_EQ(lines, "[GEN] Creating 480px variant: a.jpg\n"
                     "[GEN] Creating 800px variant: a.jpg\n"
                     "[GEN] Creating 1200px variant: a.jpg\n");
}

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
    EXPECT_EQ(lines, "[SKIP] Source missing: " + (root / "kepek/nincs.jpg").string() + "\n");
}

TEST_F(VariantsTest, FreshVariantsAreKeptAndANewerSourceRemakesThemAll) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    const auto first = generate_responsive_variants("kepek/a.jpg", root);
    const auto again =
        console_of([&] { EXPECT_EQ(generate_responsive_variants("kepek/a.jpg", root), first); });
    EXPECT_EQ(again, "");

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
    for (const std::string path :
         {"kepek/a.jpg", "/kepek/a.jpg", "kepek\\a.jpg", "\\kepek\\a.jpg", "//kepek/a.jpg"}) {
        EXPECT_EQ(generate_responsive_variants(path, root), expected) << path;
    }
    EXPECT_EQ(files_below(root / "smal"),
              (std::vector<std::string>{"480/kepek/a.jpg", "800/kepek/a.jpg"}));
}

TEST_F(VariantsTest, NonAsciiNamesKeepTheirBytesAndAreEncodedInSrcset) {
    make_picture(root / "kepek/őszi kép.jpg", 500, 400);
    const auto [src, srcset] = build_srcset("kepek/őszi kép.jpg", root);
    EXPECT_TRUE(fs::exists(root / "smal/480/kepek/őszi kép.jpg"));
    EXPECT_EQ(src, "smal/480/kepek/%C5%91szi%20k%C3%A9p.jpg");
    EXPECT_EQ(srcset, "smal/480/kepek/%C5%91szi%20k%C3%A9p.jpg 480w");
}

TEST_F(VariantsTest, RgbaPictureGivesRgbVariantsWithTheColoursKept) {
    // Fully transparent pixels: compositing onto black would make them black.
    make_picture(root / "kepek/rgba.png", 1000, 500, 4);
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
    ASSERT_NE(source.get_typeof("exif-data"), 0) << "the test picture must carry EXIF";

    generate_responsive_variants("kepek/exif.jpg", root);
    for (const auto* variant : {"smal/480/kepek/exif.jpg", "smal/800/kepek/exif.jpg"}) {
        const auto out = vips::VImage::new_from_file((root / variant).c_str());
        EXPECT_EQ(out.get_typeof("exif-data"), 0) << variant;
        std::ifstream in(root / variant, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_THAT(bytes, AllOf(Not(HasSubstr("SecretCam")), Not(HasSubstr("Exif")))) << variant;
    }
}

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
        EXPECT_EQ(count(lines, "\n"), 1) << lines;
        EXPECT_THAT(lines, Not(HasSubstr("[GEN]")));
    }
    EXPECT_EQ(files_below(root / "smal"), std::vector<std::string>{});
    // The project folder itself (an image block without a picture) is no picture either.
    const auto lines = console_of([&] { generate_responsive_variants("", root); });
    EXPECT_THAT(lines, testing::StartsWith("[CRITICAL] Error processing : "));
}

TEST_F(VariantsTest, NothingIsWrittenOutsideTheWidthFolders) {
    folio::test::TempDir outside;
    make_picture(outside / "out.jpg", 1000, 800);
    const std::string climbing = "../" + outside.path().filename().string() + "/out.jpg";
    EXPECT_EQ(generate_responsive_variants(climbing, root), (VariantMap{{99999, climbing}}));
    EXPECT_EQ(files_below(root), std::vector<std::string>{});
    EXPECT_EQ(files_below(outside.path()), std::vector<std::string>{"out.jpg"});

    // A width folder that links elsewhere (here onto the project folder itself) is not written
    // through: its variant would replace the source.
    make_picture(root / "kepek/a.jpg", 1000, 800);
    fs::create_directories(root / "smal");
    fs::create_directory_symlink(root, root / "smal/480");
    const auto before = fs::last_write_time(root / "kepek/a.jpg");
    std::string lines;
    VariantMap map;
    lines = console_of([&] { map = generate_responsive_variants("kepek/a.jpg", root); });
    EXPECT_EQ(map, (VariantMap{{800, "smal/800/kepek/a.jpg"}}));
    EXPECT_THAT(lines, HasSubstr("[ERROR] Failed to save 480px variant: "));
    EXPECT_EQ(picture_size(root / "kepek/a.jpg"), std::make_pair(1000, 800));
    EXPECT_EQ(fs::last_write_time(root / "kepek/a.jpg"), before);
}

TEST_F(VariantsTest, NoProjectFolderMeansNoFilesAndTheFallback) {
    EXPECT_EQ(generate_responsive_variants("/kepek/a.jpg", {}),
              (VariantMap{{99999, "kepek/a.jpg"}}));
}

TEST_F(VariantsTest, ConcurrentWritersOfOneVariantEachLeaveAWholeFile) {
    make_picture(root / "kepek/a.jpg", 1300, 867);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::jthread> writers;
        for (int i = 0; i < 3; ++i) {
            writers.emplace_back([&] { generate_responsive_variants("kepek/a.jpg", root); });
        }
        writers.clear();
        for (const auto& file : files_below(root / "smal")) {
            const auto image = vips::VImage::new_from_file(
                (root / "smal" / file).c_str(),
                vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            EXPECT_GT(image.avg(), 0.0) << file; // decodes whole
        }
        EXPECT_EQ(files_below(root / "smal").size(), 3u) << "no temporary file is left";
        for (const auto& file : files_below(root / "smal")) {
            make_older(root / "smal" / file);
        }
    }
}

TEST(ImagePriority, FirstFiveAfterAResetAreHighPerThread) {
    reset_image_priority();
    std::vector<std::string> got;
    for (int i = 0; i < 7; ++i) {
        got.push_back(_next_image_priority());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"high", "high", "high", "high", "high", "", ""}));
    // Another thread (a generation run) counts on its own and leaves this one alone.
    std::jthread([] {
        EXPECT_EQ(_next_image_priority(), "high");
        reset_image_priority();
    }).join();
    EXPECT_EQ(_next_image_priority(), "");
    reset_image_priority();
    EXPECT_EQ(_next_image_priority(), "high");
}

} // namespace
} // namespace folio::images
