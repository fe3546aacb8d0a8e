// Originals leave the machine without private metadata: pictures through exiv2 with their image
// data and colour profile untouched, videos through ffmpeg with their streams untouched; copies
// are made once and again whenever the source changes; nothing is written outside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>
#include <vips/vips8>

#include "app/process.hpp"
#include "common/atomic_write.hpp"
#include "publish/private_metadata.hpp"
#include "support/pictures.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::publish {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// Texts planted in the metadata of the test files; none may reach a copy.
const Strings PICTURE_SECRETS = {"FolioSecretCamera", "FolioSecretPerson", "FolioSecretCity",
                                 "FolioSecretComment"};
const Strings VIDEO_SECRETS = {"+47.4979+019.0402", "FolioSecretTitle", "FolioSecretCamera",
                               "FolioSecretComment"};

// Creates the parent folders first, since write_file_atomic is given only the final path. This
// lets a test place a file at any depth of a fresh project in one call.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    write_file_atomic(path, content);
}

// A plain substring search over raw file bytes. The tests use it to look for planted secrets
// anywhere in a copy, whatever format or segment they might survive in.
bool contains(std::string_view data, std::string_view text) {
    return data.find(text) != std::string_view::npos;
}

// Every file below `folder` (links and folders left out), "/"-separated.
Strings files_below(const fs::path& folder) {
    // A missing folder gives an empty list rather than an error, so a test can assert that no
    // copies exist before .folio was ever made.
    Strings files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_directory follows symbolic links, so a link to a folder is left out along with real
        // folders. The link test checks such a link separately with is_symlink.
        if (!entry.is_directory()) {
            files.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    // Sorted so that the result can be compared with a literal list whatever order the directory
    // iterator yields.
    std::sort(files.begin(), files.end());
    return files;
}

// The EXIF planted in every test picture: a camera make that PICTURE_SECRETS lists, and a GPS
// position. The tests find the GPS position through exiv2's keys, not by searching for text.
Exiv2::ExifData private_exif() {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "FolioSecretCamera";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "47/1 29/1 5244/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "19/1 2/1 2472/100";
    return exif;
}

// The XMP planted in every test picture. Its creator is in PICTURE_SECRETS and is also what the
// reuse test searches each remade copy for.
Exiv2::XmpData private_xmp() {
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "FolioSecretPerson";
    xmp["Xmp.exif.GPSLatitude"] = "47,29.874N";
    return xmp;
}

// Chooses which library embeds the metadata, so a stripper that only knows one library's layout
// would fail at least one case.
enum class Writer { exiv2, libvips };

// A picture in the format of the path's extension, in the Display P3 colour space with its ICC
// profile, carrying a camera's private metadata. With Writer::exiv2 the metadata is added by
// exiv2 afterwards (EXIF with a GPS position and XMP; for a JPEG also IPTC and a comment); with
// Writer::libvips, libvips writes EXIF and XMP as it saves, in the places it uses for the format.
void make_private_picture(const fs::path& path, Writer writer, int width = 96, int height = 64) {
    // libvips writes straight to the path and does not create folders.
    fs::create_directories(path.parent_path());
    vips::VImage xy = vips::VImage::xyz(width, height);
    // A ramp across the picture gives every pixel its own value, so a pixel comparison catches any
    // change. For example, at width 96, x = 48 and y = 0 give (48 × 255/96 + 0) / 2 = 63.75, which
    // the cast to bytes later cuts to 63.
    vips::VImage level = (xy[0] * (255.0 / width) + xy[1] * (255.0 / height)) / 2;
    vips::VImage image =
        vips::VImage::bandjoin({level, 255 - level, level * 0.5 + 40})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // After the transform the image carries the Display P3 profile. The fixture check asserts that
    // profile is present, and each copy is compared against it.
    image = image.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"));
    if (writer == Writer::libvips) {
        Exiv2::Blob tiff;
        Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, private_exif());
        // The explicit length of 6 keeps the two NUL bytes. Built from the literal alone, the
        // string would stop at the first NUL and give only "Exif". libvips takes the EXIF blob
        // with this header in front of the TIFF structure.
        std::string exif("Exif\0\0", 6);
        exif.append(tiff.begin(), tiff.end());
        std::string xmp;
        // exiv2's XmpParser::encode returns 0 on success. Any other value ends the fixture before
        // a picture without XMP is written.
        ASSERT_EQ(Exiv2::XmpParser::encode(xmp, private_xmp()), 0);
        // The _copy variant hands libvips its own copy of the bytes, so the local strings may go
        // out of scope before the image is saved.
        vips_image_set_blob_copy(image.get_image(), "exif-data", exif.data(), exif.size());
        vips_image_set_blob_copy(image.get_image(), "xmp-data", xmp.data(), xmp.size());
    }
    image.write_to_file(path.c_str());
    if (writer == Writer::exiv2) {
        // The picture is saved first and reopened, so exiv2 rewrites only the metadata of a file
        // libvips already encoded.
        auto file = Exiv2::ImageFactory::open(path.string());
        // Reading first loads what the file already holds, such as the colour profile, so the
        // write below keeps it next to the new metadata.
        file->readMetadata();
        file->setExifData(private_exif());
        file->setXmpData(private_xmp());
        // Only JPEG fixtures get IPTC and a comment. The city and comment in PICTURE_SECRETS can
        // appear only in them, and in the video cover made from such a JPEG.
        if (file->imageType() == Exiv2::ImageType::jpeg) {
            Exiv2::IptcData iptc;
            iptc["Iptc.Application2.City"] = "FolioSecretCity";
            file->setIptcData(iptc);
            file->setComment("FolioSecretComment");
        }
        file->writeMetadata();
    }
}

// The bytes of a JPEG from its first start-of-scan marker on: the compressed image data, which a
// lossless removal of metadata leaves as it is.
std::string jpeg_scan_data(const std::string& jpeg) {
    std::size_t at = 2; // after the start-of-image marker
    // Each step needs four bytes: the marker pair and the two-byte length. A byte other than 0xFF
    // where a marker should start ends the walk, and the function returns an empty string.
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        // 0xDA is the start-of-scan marker. Everything from here on is entropy-coded data and the
        // markers that follow it, all kept together.
        if (marker == 0xDA) {
            return jpeg.substr(at);
        }
        // The big-endian segment length counts its own two bytes and the payload, but not the
        // marker.
        const auto length =
            static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) * 256 +
            static_cast<unsigned char>(jpeg[at + 3]);
        // Skips the two marker bytes and then the length. For example, a segment at offset 2 with
        // length 16 moves the walk to offset 20.
        at += 2 + length;
    }
    return {};
}

std::string icc_profile(const fs::path& path) {
    const auto image = vips::VImage::new_from_file(path.c_str());
    // A type of 0 means the field is absent. Reading the blob regardless would fail, whereas this
    // case returns an empty string that tests can assert on.
    if (image.get_typeof("icc-profile-data") == 0) {
        return {};
    }
    std::size_t length = 0;
    const void* data = image.get_blob("icc-profile-data", &length);
    return std::string(static_cast<const char*>(data), length);
}

// The largest difference between the decoded pixels of two pictures of the same size.
double largest_pixel_difference(const fs::path& a, const fs::path& b) {
    const auto first = vips::VImage::new_from_file(a.c_str());
    const auto second = vips::VImage::new_from_file(b.c_str());
    // A size mismatch is recorded as a failure, but the subtraction still runs.
    EXPECT_EQ(first.width(), second.width());
    EXPECT_EQ(first.height(), second.height());
    EXPECT_EQ(first.bands(), second.bands());
    // libvips subtracts byte images into a signed format, so negative differences survive until
    // abs. A result of 0 means every band of every pixel decoded identically.
    return (first - second).abs().max();
}

// Identifies one particular writing of a file. A copy remade through a new file and a rename gets
// a new inode even when its time matches, so comparing both fields catches any remake.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
    struct stat st {};
    // lstat, not stat, stamps a symbolic link standing at the path rather than the file it names.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Nanoseconds since the epoch in one number. For example, 2 s and 5 ns give 2'000'000'005.
    return {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Runs a program of the test's own and gives what it printed; fails the test when it does not
// run to success.
std::string run(const Strings& argv) {
    // A result that is empty or has a non-zero exit code is a test failure. The returned text is
    // then empty, so later checks fail with a message instead of crashing.
    const auto result = app::run_and_capture(argv);
    // Prints the first two arguments, which every call here has, to identify which program failed.
    EXPECT_TRUE(result && result->exit_code == 0) << argv[0] << " " << argv[1];
    return result ? result->out : std::string();
}

bool have_ffmpeg() {
    // Both tools are needed: ffmpeg makes the fixtures and hashes streams, and ffprobe reads tags
    // and rotation.
    return app::find_on_path("ffmpeg") && app::find_on_path("ffprobe");
}

bool has_encoder(std::string_view encoders, std::string_view name) {
    // The listing of ffmpeg -encoders has each name between spaces. Padding the name keeps "aac"
    // from matching inside a longer name such as "libfdk_aac".
    return contains(encoders, " " + std::string(name) + " ");
}

// Writes the 4 × 4 transformation of a rotation by 90 degrees into the first track header of an
// MPEG-4 or QuickTime file, where a phone records how its video stands (ffmpeg 5.1 has no option
// that sets it while encoding). Layout of "tkhd": size, type, version and flags, then times, the
// track id and duration (20 bytes, 32 for version 1), 8 reserved, layer, group, volume and 2
// reserved bytes, then the matrix of nine 32-bit numbers.
void rotate_first_track(const fs::path& video) {
    std::string data = read_file(video);
    // The first "tkhd" in the whole file is taken as the type field of the first track header. The
    // position found is the type itself, with the size four bytes before it.
    const auto type = data.find("tkhd");
    ASSERT_NE(type, std::string::npos);
    // The version byte sits right after the four type bytes and picks the width of the time
    // fields.
    const bool version1 = data[type + 4] == 1;
    // Counts from the type: 4 type bytes, 4 version and flag bytes, 20 or 32 bytes of times, 8
    // reserved bytes, then 8 for layer, group, volume and reserved. For example, a version 0
    // header with its type at offset 100 puts the matrix at 144.
    std::size_t at = type + 4 + 4 + (version1 ? 32 : 20) + 8 + 8;
    for (const std::uint32_t value :
         {0x0u, 0x10000u, 0x0u, 0xFFFF0000u, 0x0u, 0x0u, 0x0u, 0x0u, 0x40000000u}) {
        // Each matrix entry is written big-endian, most significant byte first, so the nine
        // entries overwrite exactly 36 bytes in place.
        for (int shift = 24; shift >= 0; shift -= 8) {
            data[at++] = static_cast<char>((value >> shift) & 0xFF);
        }
    }
    // The file keeps its length because only bytes were replaced, so every box size and offset
    // stays valid.
    write_file_atomic(video, data);
}

// What ffprobe tells of a video: a line per stream other than cover pictures (kind, codec, number
// of packets, rotation) and the container's tags, lower-cased (WebM writes their names in
// capitals).
struct Probe {
    std::string streams;
    std::string tags;
};

Probe probe(const fs::path& video) {
    // The compact writer prints one line per section, such as "stream|codec_name=…" and
    // "format|tag:…". -count_packets makes ffprobe read every packet, which fills nb_read_packets.
    const std::string out =
        run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
             "stream=codec_type,codec_name,nb_read_packets:stream_disposition=attached_pic:"
             "stream_side_data=rotation:format_tags",
             "-of", "compact", video.string()});
    Probe probe;
    std::size_t start = 0;
    while (start < out.size()) {
        // The last line may have no newline. In that case find gives npos, and min turns it into
        // the end of the output.
        const std::size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        // Only the container's line is lower-cased, which is why the checks search for
        // "foliosecrettitle" in lower case.
        if (line.starts_with("format|")) {
            for (const char c : line) {
                probe.tags += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        } else if (contains(line, "attached_pic=0")) {
            probe.streams += line + "\n";
        }
        start = end + 1;
    }
    return probe;
}

// The SHA-256 of each video and audio stream's packets, cover pictures left out.
std::string stream_hashes(const fs::path& video) {
    // "0:V" with a capital V picks the video streams that are not attached pictures. -c copy
    // hashes the packets as they are, and the streamhash muxer prints one hash per stream to
    // standard output.
    return run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-map", "0:V",
                "-map", "0:a", "-c", "copy", "-f", "streamhash", "-hash", "sha256", "-"});
}

// One second of a test pattern with a tone in `path`'s container, titled and placed the way a
// phone places its videos; with `cover`, a picture with a camera's metadata as its cover.
void make_private_video(const fs::path& path, const std::string& video_codec,
                        const std::string& audio_codec, const std::optional<fs::path>& cover) {
    fs::create_directories(path.parent_path());
    // Inputs 0 and 1 are a generated test pattern and a tone, so no media file has to be shipped
    // with the test.
    Strings argv = {"ffmpeg",
                    "-nostdin",
                    "-loglevel",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc=size=96x64:rate=10:duration=1",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=duration=1:sample_rate=8000"};
    if (cover) {
        // With a cover, input 2 is mapped as a second video stream. It is copied byte for byte,
        // EXIF and IPTC included, and marked as an attached picture.
        argv.insert(argv.end(), {"-i", cover->string(), "-map", "0", "-map", "1", "-map", "2",
                                 "-c:v:1", "copy", "-disposition:v:1", "attached_pic"});
    }
    // "-c:v:0" encodes only the test pattern, so a copied cover is never encoded again. The four
    // -metadata options plant the values that VIDEO_SECRETS lists.
    argv.insert(argv.end(),
                {"-c:v:0", video_codec, "-c:a", audio_codec, "-metadata",
                 "location=+47.4979+019.0402/", "-metadata", "title=FolioSecretTitle", "-metadata",
                 "comment=FolioSecretComment", "-metadata", "make=FolioSecretCamera"});
    // The container is named explicitly as MP4 for this extension rather than left for ffmpeg to
    // pick from the name.
    if (path.extension() == ".m4v") {
        argv.insert(argv.end(), {"-f", "mp4"});
    }
    argv.push_back(path.string());
    run(argv);
}

// Each test gets a fresh project folder, removed with the fixture. Copies are expected under
// .folio/stripped, at the source's own relative path.
class Copies : public ::testing::Test {
  protected:
    fs::path copy_of(const std::string& relative) const {
        return root.path() / ".folio/stripped" / relative;
    }
    Strings stripped_files() const { return files_below(root / ".folio/stripped"); }

    test::TempDir root;
};

TEST(PrivateMetadataKind, TheExtensionDecidesInAnyLetterCaseExceptForVariants) {
    const struct {
        std::string relative;
        PrivateMetadata kind;
    } cases[] = {
        {"kepek/foto.jpg", PrivateMetadata::picture},
        {"kepek/FOTO.JPG", PrivateMetadata::picture},
        {"munkaim/x/kep.Jpeg", PrivateMetadata::picture},
        {"rajz.PNG", PrivateMetadata::picture},
        {"kepek/telefon.webP", PrivateMetadata::picture},
        {"video/film.mp4", PrivateMetadata::video},
        {"video/film.MOV", PrivateMetadata::video},
        {"video/film.m4v", PrivateMetadata::video},
        {"video/film.WebM", PrivateMetadata::video},
        {"smal/480/kepek/foto.jpg", PrivateMetadata::none},
        {"smal/800/kepek/foto.webp", PrivateMetadata::none},
        // Only the variants' own folder at the root is written without metadata.
        {"munkaim/smal/foto.jpg", PrivateMetadata::picture},
        {"smallish/foto.jpg", PrivateMetadata::picture},
        {"index.html", PrivateMetadata::none},
        {"style.css", PrivateMetadata::none},
        {"docs/cv.pdf", PrivateMetadata::none},
        {"kepek/foto.jpg.html", PrivateMetadata::none},
        {"kepek.jpg/leiras.txt", PrivateMetadata::none},
        {"jpg", PrivateMetadata::none},
    };
    // The file name is streamed into the failure message, so a failing case names its path.
    for (const auto& c : cases) {
        EXPECT_EQ(private_metadata_of(c.relative), c.kind) << c.relative;
    }
}

TEST_F(Copies, PicturesLoseTheirMetadataButKeepImageDataAndColourProfile) {
    const struct {
        std::string relative;
        Writer writer;
    } cases[] = {
        {"kepek/foto.jpg", Writer::exiv2},     {"kepek/vips.JPEG", Writer::libvips},
        {"kepek/rajz.png", Writer::exiv2},     {"kepek/kepernyo.PNG", Writer::libvips},
        {"kepek/telefon.webp", Writer::exiv2}, {"kepek/telefon-vips.WebP", Writer::libvips},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // Each case uses its own path in the shared project, so cases do not overwrite one
        // another.
        const fs::path source = root / c.relative;
        make_private_picture(source, c.writer);
        // Kept to prove afterwards that making the copy left the source byte for byte as it was.
        const std::string original = read_file(source);
        // The fixture carries what it should, or the checks below would prove nothing.
        {
            auto image = Exiv2::ImageFactory::open(source.string());
            image->readMetadata();
            ASSERT_EQ(image->exifData()["Exif.Image.Make"].toString(), "FolioSecretCamera");
            ASSERT_NE(image->exifData().findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")),
                      image->exifData().end());
            ASSERT_EQ(image->xmpData()["Xmp.dc.creator"].toString(), "FolioSecretPerson");
        }
        ASSERT_FALSE(icc_profile(source).empty());

        // The call under test. For a picture it must return a path to a stripped copy and an empty
        // reason.
        const FileToSend sent = file_to_send(root.path(), c.relative);

        ASSERT_EQ(sent.reason, "");
        ASSERT_EQ(sent.local, copy_of(c.relative));
        // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print whole binary files.
        EXPECT_TRUE(read_file(source) == original) << "the original was changed";
        const std::string copy = read_file(sent.local);
        for (const auto& secret : PICTURE_SECRETS) {
            EXPECT_FALSE(contains(copy, secret)) << secret;
        }
        auto image = Exiv2::ImageFactory::open(sent.local.string());
        image->readMetadata();
        EXPECT_TRUE(image->exifData().empty());
        EXPECT_TRUE(image->xmpData().empty());
        // An empty parsed XMP set could still hide a raw packet that exiv2 did not parse, so the
        // packet text is checked too.
        EXPECT_EQ(image->xmpPacket(), "");
        EXPECT_TRUE(image->iptcData().empty());
        EXPECT_EQ(image->comment(), "");
        EXPECT_EQ(icc_profile(sent.local), icc_profile(source));
        // Exactly zero is required: stripping must not decode and re-save the picture, which could
        // shift pixel values.
        EXPECT_EQ(largest_pixel_difference(sent.local, source), 0.0);
        if (image->imageType() == Exiv2::ImageType::jpeg) {
            // The scan data of the original must be found, or the comparison below would pass on
            // two empty strings.
            const std::string scan = jpeg_scan_data(original);
            ASSERT_FALSE(scan.empty());
            EXPECT_TRUE(jpeg_scan_data(copy) == scan) << "the JPEG was encoded again";
        }
    }
}

// Most significant byte first. For example, big_endian(0x1234, 2) gives "\x12\x34".
std::string big_endian(std::size_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The two length bytes count themselves and the payload. For example, a 20-byte payload is written
// with length 22.
std::string jpeg_segment(unsigned char marker, const std::string& payload) {
    return std::string("\xFF") + static_cast<char>(marker) + big_endian(payload.size() + 2, 2) +
           payload;
}

// The CRC-32 that PNG requires, computed bit by bit over the type and data but not the length.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : type + data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise. The
            // polynomial is therefore XORed in only for odd values, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    // The length field counts only the data, unlike a JPEG segment's length.
    return big_endian(data.size(), 4) + type + data + big_endian(crc ^ 0xFFFFFFFFu, 4);
}

// Private data that exiv2 leaves in place: vendors' segments and chunks, extended XMP, and a
// motion photo's video after the end of the picture. The copy keeps none of it, and keeps its
// image data and colour profile.
TEST_F(Copies, WhatTheMetadataLibraryLeavesIsRemovedToo) {
    using namespace std::string_literals;
    // Both pictures come from libvips with their own EXIF and XMP. The vendor segments and chunks
    // below are added on top of that.
    make_private_picture(root / "plain.jpg", Writer::libvips);
    make_private_picture(root / "plain.png", Writer::libvips);
    const std::string jpeg = read_file(root / "plain.jpg");
    // The extra segments are spliced in right after the two start-of-image bytes, and text is
    // appended after the picture ends. Every secret thus sits where an exiv2 rewrite would leave
    // it.
    write_file(root / "kepek/mozgo.jpg",
               jpeg.substr(0, 2) +
                   jpeg_segment(0xE1, "http://ns.adobe.com/xmp/extension/\0FolioSecretDepth"s) +
                   jpeg_segment(0xEC, "Ducky FolioSecretDucky") +
                   jpeg_segment(0xED, "Photoshop 3.0\0008BIM\x04\x21\0\0\0\0\0\x13"
                                      "FolioSecretResource\0"s) +
                   jpeg_segment(0xE2, "MPF\0FolioSecretIndex"s) + jpeg.substr(2) +
                   "ftypmp42 FolioSecretMotionVideo");
    const std::string png = read_file(root / "plain.png");
    // A PNG ends with an IEND chunk of empty data: 4 length bytes, 4 type bytes and a 4-byte CRC.
    // The new chunks go in front of those 12 bytes.
    const auto end = png.size() - 12; // the IEND chunk
    write_file(root / "kepek/szoveges.png",
               png.substr(0, end) + png_chunk("tEXt", "Author\0FolioSecretAuthor"s) +
                   png_chunk("iTXt", "Location\0\0\0\0\0FolioSecretPlace"s) +
                   png_chunk("tIME", "\x07\xEA\x0C\x10\x0A\x00\x00"s) + png.substr(end) +
                   "FolioSecretTrailer");
    const Strings secrets = {"FolioSecretDepth", "FolioSecretDucky",       "FolioSecretResource",
                             "FolioSecretIndex", "FolioSecretMotionVideo", "FolioSecretAuthor",
                             "FolioSecretPlace", "FolioSecretTrailer"};
    // The string literals are turned into std::string for each pass, so they can be joined with
    // paths.
    for (const std::string relative : {"kepek/mozgo.jpg", "kepek/szoveges.png"}) {
        SCOPED_TRACE(relative);
        const FileToSend sent = file_to_send(root.path(), relative);
        ASSERT_EQ(sent.reason, "");
        const std::string copy = read_file(sent.local);
        for (const auto& secret : secrets) {
            EXPECT_FALSE(contains(copy, secret)) << secret;
        }
        EXPECT_EQ(icc_profile(sent.local), icc_profile(root / relative));
        EXPECT_EQ(largest_pixel_difference(sent.local, root / relative), 0.0);
    }
    // The segments were inserted before the scan, so the scan of the copy must equal that of the
    // libvips file the fixture started from.
    EXPECT_TRUE(jpeg_scan_data(read_file(copy_of("kepek/mozgo.jpg"))) == jpeg_scan_data(jpeg));

    // A picture whose structure cannot be followed is not sent at all.
    write_file(root / "kepek/csonka.jpg", jpeg.substr(0, jpeg.size() - 2) + "\xFF");
    EXPECT_NE(file_to_send(root.path(), "kepek/csonka.jpg").reason, "");
}

TEST_F(Copies, VideosLoseContainerMetadataAndCoverButKeepStreamsAndRotation) {
    if (!have_ffmpeg()) {
        FOLIO_SKIP_OR_FAIL("ffmpeg and ffprobe are not installed");
    }
    // The listing is read once, and each case checks its own encoders against it.
    const std::string encoders = run({"ffmpeg", "-hide_banner", "-encoders"});
    // Made with exiv2, so the cover is a JPEG that also carries the IPTC city, which the check
    // before stripping looks for.
    make_private_picture(root / "borito.jpg", Writer::exiv2);
    const struct {
        std::string relative;
        std::string video_codec;
        std::string audio_codec;
        bool cover; // the QuickTime and WebM muxers take no cover picture
        bool rotated;
    } cases[] = {
        {"video/telefon.mp4", "mpeg4", "aac", true, true},
        {"video/kamera.MOV", "mpeg4", "aac", false, true},
        {"video/regi.m4v", "mpeg4", "aac", true, false},
        {"video/web.webm", "libvpx", "libopus", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // A case whose encoders are missing cannot be built, so it is reported rather than tested.
        if (!has_encoder(encoders, c.video_codec) || !has_encoder(encoders, c.audio_codec)) {
            FOLIO_SKIP_OR_FAIL("ffmpeg has no " + c.video_codec + " or " + c.audio_codec +
                               " encoder");
        }
        const fs::path source = root / c.relative;
        make_private_video(source, c.video_codec, c.audio_codec,
                           c.cover ? std::optional(root / "borito.jpg") : std::nullopt);
        if (c.rotated) {
            rotate_first_track(source);
        }
        const std::string original = read_file(source);
        const Probe before = probe(source);
        // These checks confirm that the fixture carries its tags and rotation; without them, the
        // later absence checks would prove nothing.
        ASSERT_TRUE(contains(before.tags, "location=+47.4979+019.0402"));
        ASSERT_TRUE(contains(before.tags, "title=foliosecrettitle"));
        // The matrix written by rotate_first_track must appear as rotation side data, and only in
        // the rotated cases.
        ASSERT_EQ(contains(before.streams, "rotation=-90"), c.rotated);
        // The cover's IPTC is found in the raw file exactly when a cover was embedded, proving the
        // cover's own metadata is there to be removed.
        ASSERT_EQ(contains(original, "FolioSecretCity"), c.cover); // the cover's IPTC

        const FileToSend sent = file_to_send(root.path(), c.relative);

        ASSERT_EQ(sent.reason, "");
        ASSERT_EQ(sent.local, copy_of(c.relative));
        EXPECT_TRUE(read_file(source) == original) << "the original was changed";
        const std::string copy = read_file(sent.local);
        for (const auto& secret : VIDEO_SECRETS) {
            EXPECT_FALSE(contains(copy, secret)) << secret;
        }
        // The cover's metadata must be gone as well, whether the cover itself was dropped or
        // stripped.
        for (const auto& secret : PICTURE_SECRETS) {
            EXPECT_FALSE(contains(copy, secret)) << secret << " (the cover picture's)";
        }
        const Probe after = probe(sent.local);
        EXPECT_FALSE(contains(after.tags, "location")) << after.tags;
        EXPECT_FALSE(contains(after.tags, "title")) << after.tags;
        // Whole stream lines are compared, so codec, packet count and rotation must all survive
        // unchanged.
        EXPECT_EQ(after.streams, before.streams); // rotation included
        EXPECT_TRUE(contains(after.streams, "codec_type=video")) << after.streams;
        EXPECT_TRUE(contains(after.streams, "codec_type=audio")) << after.streams;
        // Equal per-stream hashes show the packets were copied and not encoded again.
        EXPECT_EQ(stream_hashes(sent.local), stream_hashes(source));
    }
}

TEST_F(Copies, CopiesOfFilesTheSiteDroppedAreRemoved) {
    for (const char* name : {"kepek/marad.jpg", "kepek/regi/megy.jpg"}) {
        make_private_picture(root / name, Writer::libvips);
        // Both pictures get a copy and a record first, so there is something to remove.
        ASSERT_EQ(file_to_send(root.path(), name).reason, "");
    }
    // A link among the copies is removed as a link; what it names stays.
    fs::create_symlink(root / "kepek", copy_of("kepek/link"));
    // Only the copies of listed files are kept. index.html has no copy, and listing it must not
    // make one.
    remove_unused_copies(root.path(), {"index.html", "kepek/marad.jpg"});
    // A kept copy keeps its ".source" record beside it.
    EXPECT_EQ(files_below(root / ".folio/stripped"),
              (Strings{"kepek/marad.jpg", "kepek/marad.jpg.source"}));
    // The folder left empty by the removed copy goes as well.
    EXPECT_FALSE(fs::exists(copy_of("kepek/regi")));
    EXPECT_TRUE(fs::exists(root / "kepek/regi/megy.jpg"));
    EXPECT_FALSE(fs::is_symlink(copy_of("kepek/link")));
}

TEST_F(Copies, ACopyIsReusedUntilItsSourceChangesInAnyWay) {
    const std::string relative = "kepek/foto.jpg";
    const fs::path source = root / relative;
    const fs::path copy = copy_of(relative);
    // A temporary file of a run that was cut off while it made this copy.
    const fs::path leftover = copy.parent_path() / ".foto.jpg.tmp-99999-0.jpg";
    write_file(leftover, "half a copy");
    make_private_picture(source, Writer::exiv2);

    // The first call makes the copy and must also remove the leftover temporary file.
    ASSERT_EQ(file_to_send(root.path(), relative).local, copy);
    EXPECT_FALSE(fs::exists(leftover));
    const FileStamp first = stamp_of(copy);
    ASSERT_EQ(file_to_send(root.path(), relative).local, copy);
    // The second call must find the copy up to date and leave it alone, with the same inode and
    // time.
    EXPECT_EQ(stamp_of(copy), first) << "an unchanged source was copied again";

    // A time a day before the source was written, which also puts it before the copy made from it.
    const fs::file_time_type long_ago = fs::last_write_time(source) - std::chrono::hours(24);
    const struct {
        std::string change;
        void (*apply)(const fs::path& source, const fs::path& copy, fs::file_time_type long_ago);
    } changes[] = {
        {"rewritten in place with the same size, its modification time put back",
         [](const fs::path& source, const fs::path&, fs::file_time_type) {
             const auto modified = fs::last_write_time(source);
             std::string data = read_file(source);
             const std::string scan = jpeg_scan_data(data);
             // A different byte in the image data: the same size, another picture.
             const std::size_t middle = data.size() - scan.size() / 2;
             // Flipping between two values makes sure the byte really changes, whatever it was.
             data[middle] = static_cast<char>(data[middle] == 0x11 ? 0x22 : 0x11);
             // Written in place through the same inode with the same length. With the time then
             // put back, only the content tells that the source is different.
             std::FILE* file = std::fopen(source.c_str(), "r+b");
             ASSERT_NE(file, nullptr);
             std::fwrite(data.data(), 1, data.size(), file);
             std::fclose(file);
             fs::last_write_time(source, modified);
         }},
        {"replaced by another picture older than the copy",
         [](const fs::path& source, const fs::path&, fs::file_time_type long_ago) {
             const fs::path other = source.parent_path() / "masik.jpg";
             make_private_picture(other, Writer::exiv2, 80, 60);
             // Dated before the copy, so a check of whether the source is newer than the copy
             // would miss it. The rename also gives the source a new inode and size.
             fs::last_write_time(other, long_ago);
             fs::rename(other, source);
         }},
        {"its record lost, as when a run stops between the copy and the record",
         [](const fs::path&, const fs::path& copy, fs::file_time_type) {
             // Without its record, the copy alone must not be trusted, even though the copy itself
             // is intact.
             fs::remove(fs::path(copy.string() + ".source"));
         }},
        {"the copy overwritten by something else",
         [](const fs::path&, const fs::path& copy, fs::file_time_type) {
             // Same path and a recent time, but the content is not the stripped picture.
             std::FILE* file = std::fopen(copy.c_str(), "wb");
             ASSERT_NE(file, nullptr);
             std::fputs("not the copy", file);
             std::fclose(file);
         }},
        {"a link standing where the copy belongs",
         [](const fs::path& source, const fs::path& copy, fs::file_time_type) {
             // The link points at the original, so writing through it would overwrite the source.
             // The check after the call compares the source against this.
             fs::remove(copy);
             fs::create_symlink(source, copy);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const FileStamp before = stamp_of(copy);
        c.apply(source, copy, long_ago);
        const std::string source_now = read_file(source);

        const FileToSend sent = file_to_send(root.path(), relative);

        ASSERT_EQ(sent.reason, "");
        // The source must read exactly as it did after the change, before the copy was made.
        EXPECT_TRUE(read_file(source) == source_now) << "written through a link to the source";
        ASSERT_EQ(sent.local, copy);
        // A remake shows up as a new inode or time.
        EXPECT_NE(stamp_of(copy), before) << "the copy was not made again";
        EXPECT_FALSE(fs::is_symlink(copy));
        const std::string made = read_file(copy);
        EXPECT_TRUE(jpeg_scan_data(made) == jpeg_scan_data(read_file(source)));
        EXPECT_FALSE(contains(made, "FolioSecretPerson"));
        const FileStamp remade = stamp_of(copy);
        // The remade copy must be reused in turn, proving its record was written again.
        EXPECT_EQ(file_to_send(root.path(), relative).local, copy);
        EXPECT_EQ(stamp_of(copy), remade) << "the new copy was not reused";
    }
    // After all the changes, only one copy and its record remain: no temporary files and no extra
    // records.
    EXPECT_EQ(stripped_files(), (Strings{"kepek/foto.jpg", "kepek/foto.jpg.source"}));
}

TEST_F(Copies, AFileThatIsNotWhatItsNameSaysIsRefusedWithAReason) {
    const bool ffmpeg = have_ffmpeg();
    make_private_picture(root / "kep.jpg", Writer::exiv2);
    const std::string jpeg = read_file(root / "kep.jpg");
    // exiv2 could rewrite a TIFF's metadata, but a TIFF is no picture of the site.
    make_private_picture(root / "kep.tif", Writer::libvips);
    const std::string tiff = read_file(root / "kep.tif");
    // A folder under a picture's name, which must be refused as not being a regular file.
    fs::create_directories(root / "kepek/mappa.jpg");
    const struct {
        std::string relative;
        std::optional<std::string> content; // nothing: as the folder holds it
        std::string reason;
        std::string code;
    } cases[] = {
        {"kepek/szoveg.jpg", "This is a letter, not a picture.\n",
         "is not a JPEG, PNG or WebP picture", "not_a_picture"},
        {"kepek/tiff.jpg", tiff, "is not a JPEG, PNG or WebP picture", "not_a_picture"},
        {"kepek/szoveg.webp", "RIFF but nothing else",
         "is damaged or not a JPEG, PNG or WebP picture", "not_a_picture"},
        {"kepek/ures.png", "", "is damaged or not a JPEG, PNG or WebP picture", "not_a_picture"},
        {"kepek/csonka.jpg", jpeg.substr(0, 300), "is damaged or not a JPEG, PNG or WebP picture",
         "not_a_picture"},
        {"kepek/hianyzik.jpg", std::nullopt, "cannot be read: No such file or directory",
         "unreadable"},
        {"kepek/mappa.jpg", std::nullopt, "is not a regular file", "not_a_file"},
        {"video/szoveg.mp4", "This is a letter, not a video.\n",
         "ffmpeg cannot copy it as an MP4 video without its metadata", "no_copy"},
        {"video/szoveg.webm", "This is a letter, not a video.\n",
         "ffmpeg cannot copy it as a WebM video without its metadata", "no_copy"},
        // Left to guess, ffmpeg would make a one-frame video of it, EXIF and all.
        {"video/kep.mov", jpeg, "ffmpeg cannot copy it as a QuickTime video without its metadata",
         "no_copy"},
        // A playlist would have ffmpeg read other files of the machine.
        {"video/lista.m4v", "#EXTM3U\n#EXTINF:1,\n/etc/hostname\n",
         "ffmpeg cannot copy it as an MP4 video without its metadata", "no_copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        if (c.content) {
            // Cases without content rely on what the folder already holds: nothing for the missing
            // file, a folder for mappa.jpg.
            write_file(root / c.relative, *c.content);
        }
        // Video cases need ffmpeg to reach their reasons, so they are reported rather than run
        // without it.
        if (!ffmpeg && private_metadata_of(c.relative) == PrivateMetadata::video) {
            FOLIO_SKIP_OR_FAIL("ffmpeg is not installed");
        }
        const FileToSend sent = file_to_send(root.path(), c.relative);
        // A refusal returns no local path at all, and gives both a text reason and a short code.
        EXPECT_EQ(sent.local, fs::path());
        EXPECT_EQ(sent.reason, c.reason);
        EXPECT_EQ(sent.code, c.code);
    }
    // A refused file must leave nothing behind in the copies' folder.
    EXPECT_EQ(stripped_files(), Strings{}) << "no copy, record or temporary file may be left";
}

TEST_F(Copies, WithoutFfmpegVideosAreRefusedAndPicturesStillCopied) {
    make_private_picture(root / "kepek/foto.jpg", Writer::exiv2);
    write_file(root / "video/film.mp4", "any video");
    // An empty folder as PATH, so no program can be found by name while the two calls run.
    const test::TempDir empty_path;
    // getenv may return null, and a std::string cannot be built from null, so an unset PATH is
    // saved as empty.
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", empty_path.path().c_str(), 1);
    // Both calls are made while PATH is empty; it is restored before any assertion can end the
    // test.
    const FileToSend video = file_to_send(root.path(), "video/film.mp4");
    const FileToSend picture = file_to_send(root.path(), "kepek/foto.jpg");
    ::setenv("PATH", saved_path.c_str(), 1);

    EXPECT_EQ(video.local, fs::path());
    // The video is refused because ffmpeg cannot be found on the emptied PATH, while the picture
    // is still copied with exiv2 alone.
    EXPECT_EQ(video.reason, "cannot be sent without its metadata: ffmpeg is not installed");
    EXPECT_EQ(picture.reason, "");
    EXPECT_EQ(stripped_files(), (Strings{"kepek/foto.jpg", "kepek/foto.jpg.source"}));
}

TEST(CopiesThroughLinks, NothingIsWrittenThroughALinkAmongTheCopiesFolders) {
    const struct {
        // Relative to the project folder, like the files being sent.
        std::string link;   // project-relative
        std::string target; // empty: a folder outside the project; else project-relative
    } cases[] = {
        {".folio", ""},
        {".folio/stripped", ""},
        {".folio/stripped/kepek", ""},
        // Inside the project, but the copies would land on the originals.
        {".folio/stripped/kepek", "kepek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link + " -> " + (c.target.empty() ? "outside" : c.target));
        // Fresh folders for each case, so one link does not carry over into the next.
        const test::TempDir project;
        const test::TempDir outside;
        make_private_picture(project / "kepek/foto.jpg", Writer::exiv2);
        const std::string original = read_file(project / "kepek/foto.jpg");
        fs::create_directories((project / c.link).parent_path());
        // The link replaces a folder that copies would be written into, pointing either outside
        // the project or back at the originals.
        fs::create_directory_symlink(c.target.empty() ? outside.path() : project / c.target,
                                     project / c.link);

        const FileToSend sent = file_to_send(project.path(), "kepek/foto.jpg");

        EXPECT_EQ(sent.local, fs::path());
        // All four cases give the same reason, naming .folio even when the link is deeper down.
        EXPECT_EQ(sent.reason, "cannot be copied without its metadata: the folder .folio leads "
                               "elsewhere through a symbolic link");
        EXPECT_EQ(files_below(outside.path()), Strings{});
        // In the last case, a copy written through the link would appear beside the original. Only
        // the original may remain.
        EXPECT_EQ(files_below(project / "kepek"), Strings{"foto.jpg"});
        EXPECT_TRUE(read_file(project / "kepek/foto.jpg") == original)
            << "the original was overwritten";
    }
}

TEST_F(Copies, OtherFilesAreSentAsTheyAre) {
    make_private_picture(root / "smal/480/kepek/foto.jpg", Writer::exiv2);
    for (const std::string relative :
         {"smal/480/kepek/foto.jpg", "index.html", "style.css", "docs/cv.pdf", "CNAME"}) {
        const FileToSend sent = file_to_send(root.path(), relative);
        EXPECT_EQ(sent.local, root / relative) << relative;
        EXPECT_EQ(sent.reason, "") << relative;
    }
    // Nothing was copied, so even the .folio folder must not have been created.
    EXPECT_FALSE(fs::exists(root / ".folio"));
}

} // namespace
} // namespace folio::publish
