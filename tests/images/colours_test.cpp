// Variants keep their pictures' colours: a picture with a profile other than sRGB (a phone's
// Display P3, a camera's Adobe RGB, a print's CMYK) is converted to sRGB before the variants drop
// every profile, as LittleCMS's own tool converts it; sRGB pictures and pictures without a
// profile are not touched; variants made before the conversion existed are made again, once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <vips/vips8>

#include "common/atomic_write.hpp"
#include "images/variants.hpp"
#include "support/pictures.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::images {
namespace {

namespace fs = std::filesystem;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

const char* const ADOBE_RGB = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

// A colourful sRGB picture: saturated hues across, light to dark down.
vips::VImage colourful(int width, int height) {
    const vips::VImage xy = vips::VImage::xyz(width, height);
    const vips::VImage hue = xy[0] * (255.0 / width);
    const vips::VImage light = 255.0 - xy[1] * (160.0 / height);
    const vips::VImage lch =
        vips::VImage::bandjoin({light * (100.0 / 255.0), light * 0 + 70.0, hue * (360.0 / 255.0)});
    return lch.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_LCH))
        .colourspace(VIPS_INTERPRETATION_sRGB)
        .cast(VIPS_FORMAT_UCHAR);
}

// The picture's numbers moved into `profile` (a file or libvips' built-in name), that profile
// embedded, saved as a JPEG of high quality.
void save_in_profile(const vips::VImage& srgb, const std::string& profile, const fs::path& path) {
    fs::create_directories(path.parent_path());
    srgb.icc_transform(profile.c_str(), vips::VImage::option()
                                            ->set("input_profile", "srgb")
                                            ->set("embedded", false)
                                            ->set("intent", VIPS_INTENT_RELATIVE))
        .write_to_file(path.c_str(), vips::VImage::option()->set("Q", 97));
}

// The mean over all pixels and bands of the absolute difference of two pictures of one size.
double mean_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

vips::VImage load(const fs::path& path) {
    return vips::VImage::new_from_file(path.c_str(),
                                       vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
}

std::string quiet(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(VariantColours, PicturesInOtherColourSpacesMatchLittleCmssTransformToSrgb) {
    if (std::system("jpgicc -h >/dev/null 2>&1") == -1 || !fs::exists("/usr/bin/jpgicc") ||
        !fs::exists(ADOBE_RGB)) {
        FOLIO_SKIP_OR_FAIL("needs jpgicc (liblcms2-utils) and colord-data");
    }
    test::TempDir root;
    const vips::VImage srgb = colourful(960, 640);
    const struct {
        const char* file;
        std::string profile;
    } cases[] = {{"kepek/telefon-p3.jpg", "p3"},
                 {"kepek/kamera-adobe.jpg", ADOBE_RGB},
                 {"kepek/nyomda-cmyk.jpg", "cmyk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path source = root / c.file;
        save_in_profile(srgb, c.profile, source);
        quiet([&] { generate_responsive_variants(c.file, root.path(), std::vector<int>{480}); });
        const vips::VImage variant = load(root / variant_path(480, c.file));
        EXPECT_EQ(variant.bands(), 3);
        EXPECT_EQ(variant.get_typeof(VIPS_META_ICC_NAME), 0u) << "no profile in a variant";

        // LittleCMS's tool, relative colorimetric, from the embedded profile to sRGB.
        const fs::path reference = root / "reference.jpg";
        ASSERT_EQ(std::system(("jpgicc -t1 -q100 '" + source.string() + "' '" + reference.string() +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const vips::VImage expected = load(reference).resize(480.0 / 960.0);
        EXPECT_LT(mean_difference(variant, expected), 2.0);
        // The picture's own numbers, shown as sRGB, are far off: the check above can tell.
        const vips::VImage unconverted =
            load(source).resize(480.0 / 960.0).colourspace(VIPS_INTERPRETATION_sRGB);
        if (c.profile != "cmyk") {
            EXPECT_GT(mean_difference(unconverted, expected), 4.0);
        }
    }
}

TEST(VariantColours, SrgbPicturesAreNotTransformed) {
    test::TempDir root;
    const vips::VImage srgb = colourful(960, 640);
    srgb.write_to_file((root / "nincs-profil.jpg").c_str(), vips::VImage::option()->set("Q", 97));
    save_in_profile(srgb, "srgb", root / "srgb-profil.jpg");
    quiet([&] {
        generate_responsive_variants("nincs-profil.jpg", root.path(), std::vector<int>{480});
        generate_responsive_variants("srgb-profil.jpg", root.path(), std::vector<int>{480});
    });
    // libvips' built-in sRGB profile round trip changes no number worth a transform.
    EXPECT_LT(mean_difference(load(root / "smal/480/nincs-profil.jpg"),
                              load(root / "smal/480/srgb-profil.jpg")),
              0.5);
}

TEST(VariantColours, VariantsMadeBeforeTheConversionAreMadeAgainOnce) {
    test::TempDir root;
    test::make_picture(root / "kepek/a.jpg", 900, 600);
    const fs::path variant = root / "smal/480/kepek/a.jpg";
    quiet([&] { generate_responsive_variants("kepek/a.jpg", root.path(), std::vector<int>{480}); });
    const auto first = fs::last_write_time(variant);
    ASSERT_TRUE(fs::exists(root / ".folio/variants-version"));

    // A project whose variants were made by an earlier version.
    write_file_atomic(root / ".folio/variants-version", "1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quiet([&] { generate_responsive_variants("kepek/a.jpg", root.path(), std::vector<int>{480}); });
    const auto remade = fs::last_write_time(variant);
    EXPECT_GT(remade, first);
    const std::string again = quiet(
        [&] { generate_responsive_variants("kepek/a.jpg", root.path(), std::vector<int>{480}); });
    EXPECT_EQ(fs::last_write_time(variant), remade);
    EXPECT_EQ(again.find("[GEN]"), std::string::npos) << again;
}

} // namespace
} // namespace folio::images
