#include "publish/private_metadata.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include "app/process.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

// True for a relative path whose copy stays below the copies' folder: not absolute, no "..".
bool stays_below(std::string_view relative) {
    if (relative.empty() || relative.starts_with('/')) {
        return false;
    }
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        if (relative.substr(0, slash) == "..") {
            return false;
        }
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    return true;
}

std::string nanoseconds(const timespec& t) {
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// What tells one version of a regular file from another without reading it. The change time
// is the kernel's: any write, replacement or touch moves it forward, and no program can set it
// back, so a source rewritten with its old size and modification time still differs.
std::string identity_text(const struct stat& st) {
    return std::to_string(st.st_size) + " " + nanoseconds(st.st_mtim) + " " +
           nanoseconds(st.st_ctim) + " " + std::to_string(st.st_dev) + " " +
           std::to_string(st.st_ino);
}

// The identity of the regular file at `path`; nothing when there is none.
std::optional<std::string> identity_of(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return identity_text(st);
}

std::string record_text(const std::string& source_identity, const std::string& copy_identity) {
    return "source " + source_identity + "\ncopy " + copy_identity + "\n";
}

// True when the copy at `copy` was made from the source as it is now and has not been touched
// since: its record names both files as they stand.
bool is_fresh(const fs::path& copy, const fs::path& record, const std::string& source_identity) {
    // Not following links: a link put where the copy belongs is made again, never read through.
    const auto copy_identity = identity_of(copy, false);
    if (!copy_identity) {
        return false;
    }
    try {
        return read_file_if_exists(record) == record_text(source_identity, *copy_identity);
    } catch (const std::runtime_error&) {
        return false; // an unreadable record is as good as none: the copy is made again
    }
}

// A file beside `copy` named like write_file_atomic's temporaries, so an interrupted run's
// leftovers are found by remove_leftover_temporaries. It ends with the copy's own extension for
// the tools that read a file's kind from its name.
fs::path temporary_for(const fs::path& copy) {
    static std::atomic<unsigned> counter{0};
    return copy.parent_path() /
           ("." + copy.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + copy.extension().string());
}

// Removes the temporary file on every way out unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!kept_) {
            std::error_code ignored; // it may never have been created
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void rename_to(const fs::path& target) {
        fs::rename(path_, target);
        kept_ = true;
    }

  private:
    fs::path path_;
    bool kept_ = false;
};

void start_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The XMP toolkit must be set up once before any thread uses it.
        Exiv2::XmpParser::initialize();
        // exiv2 prints its warnings about odd files to standard error; a file it cannot handle
        // comes back to the caller as an exception, which becomes the file's reason.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool starts_with_bytes(std::string_view data, std::string_view prefix) {
    return data.substr(0, prefix.size()) == prefix;
}

// Whether a JPEG segment before the image data is one a browser needs: everything but the
// application segments and comments, of which the JFIF header, the colour profile and Adobe's
// colour transform.
bool jpeg_segment_needed(unsigned char marker, std::string_view payload) {
    using namespace std::string_view_literals;
    if (marker == 0xFE) {
        return false; // comment
    }
    if (marker < 0xE0 || marker > 0xEF) {
        return true; // tables, frame and scan headers, restart interval
    }
    return (marker == 0xE0 &&
            (starts_with_bytes(payload, "JFIF\0"sv) || starts_with_bytes(payload, "JFXX\0"sv))) ||
           (marker == 0xE2 && starts_with_bytes(payload, "ICC_PROFILE\0"sv)) ||
           (marker == 0xEE && starts_with_bytes(payload, "Adobe"sv));
}

// The JPEG `data` without what exiv2 leaves of private data: other application segments (the
// extended XMP of depth and panorama pictures, maker and vendor segments, Photoshop's
// resources, the index of pictures appended to this one) and whatever follows the end of the
// image (a phone's motion photo appends its whole video there, with its own metadata). The image
// data is copied byte for byte. Nothing when the picture's structure cannot be followed.
std::optional<std::string> jpeg_without_extras(std::string_view data) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(data.size());
    out += "\xFF\xD8";
    std::size_t pos = 2;
    while (pos < data.size()) {
        if (byte(pos) != 0xFF) {
            return std::nullopt;
        }
        while (pos < data.size() && byte(pos) == 0xFF) {
            ++pos; // fill bytes
        }
        if (pos >= data.size()) {
            return std::nullopt;
        }
        const unsigned char marker = byte(pos++);
        if (marker == 0xD9) {
            out += "\xFF\xD9";
            return out;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            out += '\xFF';
            out += static_cast<char>(marker);
            continue;
        }
        if (pos + 2 > data.size()) {
            return std::nullopt;
        }
        const std::size_t length = (std::size_t{byte(pos)} << 8) | byte(pos + 1);
        if (length < 2 || pos + length > data.size()) {
            return std::nullopt;
        }
        if (jpeg_segment_needed(marker, data.substr(pos + 2, length - 2))) {
            out += '\xFF';
            out += static_cast<char>(marker);
            out.append(data.substr(pos, length));
        }
        pos += length;
        if (marker != 0xDA) {
            continue;
        }
        // The scan's entropy-coded data runs to the next marker that is neither a stuffed 0xFF
        // nor a restart marker.
        const std::size_t start = pos;
        while (true) {
            const void* found = std::memchr(data.data() + pos, 0xFF, data.size() - pos);
            if (found == nullptr) {
                return std::nullopt;
            }
            pos = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
            if (pos + 1 >= data.size()) {
                return std::nullopt;
            }
            const unsigned char next = byte(pos + 1);
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
                break;
            }
            pos += 2;
        }
        out.append(data.substr(start, pos - start));
    }
    return std::nullopt;
}

// The PNG `data` without its text chunks (exiv2 keeps those it does not know, such as an author
// or a location), its EXIF chunk, its time stamp and whatever follows its end. Nothing when its
// chunks cannot be followed.
std::optional<std::string> png_without_extras(std::string_view data) {
    static constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1A\n";
    if (!starts_with_bytes(data, SIGNATURE)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(data.size());
    out += SIGNATURE;
    std::size_t pos = SIGNATURE.size();
    while (pos + 12 <= data.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data() + pos);
        const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                                   (std::size_t{b[2]} << 8) | std::size_t{b[3]};
        if (length > data.size() - pos - 12) {
            return std::nullopt;
        }
        const std::string_view type = data.substr(pos + 4, 4);
        if (type != "tEXt" && type != "zTXt" && type != "iTXt" && type != "eXIf" &&
            type != "tIME") {
            out.append(data.substr(pos, length + 12));
        }
        pos += length + 12;
        if (type == "IEND") {
            return out;
        }
    }
    return std::nullopt;
}

// Removes EXIF, XMP, IPTC and the comment from the picture at `path` in place, leaving the image
// data and the colour profile as they are. The empty text, or why it cannot be done.
std::string strip_picture(const fs::path& path) {
    start_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        const int type = image->imageType();
        if (type != Exiv2::ImageType::jpeg && type != Exiv2::ImageType::png &&
            type != Exiv2::ImageType::webp) {
            return "is not a JPEG, PNG or WebP picture";
        }
        image->readMetadata();
        image->clearExifData();
        image->clearXmpData();
        image->clearXmpPacket();
        image->clearIptcData();
        image->clearComment();
        // Not clearMetadata(): that would drop the colour profile too.
        image->writeMetadata();
        if (type == Exiv2::ImageType::webp) {
            return {};
        }
        image.reset();
        const std::string written = read_file(path);
        const auto trimmed = type == Exiv2::ImageType::jpeg ? jpeg_without_extras(written)
                                                            : png_without_extras(written);
        if (!trimmed) {
            return "is damaged or not a JPEG, PNG or WebP picture";
        }
        if (*trimmed != written) {
            write_file_atomic(path, *trimmed);
        }
        return {};
    } catch (const Exiv2::AnyError& e) {
        if (e.code() == Exiv2::kerFileContainsUnknownImageType) {
            return "is not a JPEG, PNG or WebP picture";
        }
        return "is damaged or not a JPEG, PNG or WebP picture";
    } catch (const std::exception&) {
        // Sizes read from a damaged file make exiv2 overflow or ask for more memory than exists.
        return "is damaged or not a JPEG, PNG or WebP picture";
    }
}

struct Container {
    std::string_view demuxer; // ffmpeg's name for reading it
    std::string_view muxer;   // and for writing it
    std::string_view name;    // for a person
};

Container container_of(std::string_view extension) {
    if (extension == ".webm") {
        return {"matroska", "webm", "a WebM video"};
    }
    if (extension == ".mov") {
        return {"mov", "mov", "a QuickTime video"};
    }
    return {"mov", "mp4", "an MP4 video"};
}

// Copies the video at `source` to `target` without container metadata. The empty text, or why it
// cannot be done.
std::string strip_video(const fs::path& source, const fs::path& target, const Container& kind) {
    // The demuxer is named, not guessed: left to guess, ffmpeg would take a picture named .mp4
    // as a one-frame video (its EXIF travelling inside the frame) and a playlist named .mp4 as
    // a list of other files to read. Only local files may be opened, and the "file:" prefix
    // keeps a colon in a name from being read as a protocol.
    // -map: the video streams other than cover pictures ("V") and the audio; a phone's GPS
    // track, timecode and other data streams, subtitles and attachments stay behind. Rotation
    // is stream side data, not metadata, and survives -map_metadata -1.
    // +bitexact leaves out the muxer's version and WebM's random segment id, so the copy of an
    // unchanged video is the same bytes every time it is made, and is not sent again.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), {"-protocol_whitelist", "file", "-f", std::string(kind.demuxer), "-i",
                             "file:" + source.string()});
    argv.insert(argv.end(), {"-map", "0:V?", "-map", "0:a?", "-map_metadata", "-1", "-map_chapters",
                             "-1", "-c", "copy"});
    argv.insert(argv.end(),
                {"-fflags", "+bitexact", "-f", std::string(kind.muxer), "file:" + target.string()});
    const auto result = app::run_and_capture(argv);
    if (!result) {
        return "cannot be sent without its metadata: ffmpeg is not installed";
    }
    std::error_code error;
    if (result->exit_code != 0 || fs::file_size(target, error) == 0 || error) {
        return "ffmpeg cannot copy it as " + std::string(kind.name) + " without its metadata";
    }
    return {};
}

FileToSend refused(std::string code, std::string reason) {
    return {{}, std::move(reason), std::move(code)};
}

} // namespace

PrivateMetadata private_metadata_of(std::string_view relative) {
    if (relative.starts_with("smal/")) {
        return PrivateMetadata::none;
    }
    const std::string extension = lowercase_extension(relative);
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png" ||
        extension == ".webp") {
        return PrivateMetadata::picture;
    }
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov" || extension == ".webm") {
        return PrivateMetadata::video;
    }
    return PrivateMetadata::none;
}

FileToSend file_to_send(const fs::path& root, std::string_view relative) {
    const PrivateMetadata kind = private_metadata_of(relative);
    const fs::path source = root / fs::path(std::string(relative));
    if (kind == PrivateMetadata::none) {
        return {source, {}, {}};
    }
    if (!stays_below(relative)) {
        return refused("outside", "names a place outside the project folder");
    }
    // Absolute, so that exiv2 never takes the name for an address to download.
    std::error_code error;
    const fs::path copies = fs::weakly_canonical(root, error) / ".folio" / "stripped";
    if (error) {
        return refused("no_copy",
                       "cannot be copied without its metadata: the project folder cannot be "
                       "found (" +
                           error.message() + ")");
    }
    const fs::path copy = copies / fs::path(std::string(relative));
    fs::path record = copy;
    record += ".source";
    // The copies' folders must be what their names say. A link among them could lead out of
    // the project, or to the originals themselves, which the copies would then overwrite.
    if (fs::weakly_canonical(copy.parent_path(), error) != copy.parent_path() || error) {
        return refused("no_copy", "cannot be copied without its metadata: the folder .folio leads "
                                  "elsewhere through a symbolic link");
    }

    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        return refused("unreadable", std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return refused("not_a_file", "is not a regular file");
    }
    const std::string source_identity = identity_text(st);
    if (is_fresh(copy, record, source_identity)) {
        return {copy, {}, {}};
    }

    try {
        fs::create_directories(copy.parent_path());
        remove_leftover_temporaries(copy);
        TemporaryFile temporary(temporary_for(copy));
        std::string failure;
        if (kind == PrivateMetadata::picture) {
            fs::copy_file(source, temporary.path());
            // The source's permissions come along; exiv2 must be able to rewrite the copy.
            fs::permissions(temporary.path(), fs::perms::owner_write, fs::perm_options::add);
            failure = strip_picture(temporary.path());
        } else {
            failure =
                strip_video(source, temporary.path(), container_of(lowercase_extension(relative)));
        }
        if (!failure.empty()) {
            return refused(kind == PrivateMetadata::picture ? "not_a_picture" : "no_copy",
                           std::move(failure));
        }
        if (identity_of(source, true) != source_identity) {
            return refused("changed",
                           "changed while it was being copied; it goes out with the next run");
        }
        temporary.rename_to(copy);
        const auto copy_identity = identity_of(copy, false);
        if (!copy_identity) {
            return refused("no_copy", "its copy without metadata vanished as it was made");
        }
        write_file_atomic(record, record_text(source_identity, *copy_identity));
    } catch (const fs::filesystem_error& e) {
        return refused("no_copy",
                       "its copy without metadata cannot be written: " + e.code().message());
    } catch (const std::runtime_error& e) {
        return refused("no_copy",
                       std::string("its copy without metadata cannot be written: ") + e.what());
    }
    return {copy, {}, {}};
}

void remove_unused_copies(const fs::path& root, const std::vector<std::string>& site_files) {
    std::error_code error;
    const fs::path copies = fs::weakly_canonical(root, error) / ".folio" / "stripped";
    if (error || fs::weakly_canonical(copies, error) != copies || error ||
        !fs::is_directory(fs::symlink_status(copies, error))) {
        return; // none, or it leads elsewhere
    }
    std::vector<fs::path> unused;
    std::vector<fs::path> folders;
    // Links are listed, never followed.
    for (fs::recursive_directory_iterator it(copies, error), end; !error && it != end;
         it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (fs::is_directory(status)) {
            folders.push_back(it->path());
            continue;
        }
        std::string relative = it->path().lexically_relative(copies).generic_string();
        if (relative.ends_with(".source")) {
            relative.resize(relative.size() - std::string_view(".source").size());
        }
        if (!std::binary_search(site_files.begin(), site_files.end(), relative)) {
            unused.push_back(it->path());
        }
    }
    for (const auto& file : unused) {
        if (!fs::remove(file, error) && error) {
            console_line("Cannot remove the unused copy " + file.string() + ": " + error.message());
        }
    }
    // Deepest first, so that a folder emptied of folders goes too.
    std::sort(folders.rbegin(), folders.rend());
    for (const auto& folder : folders) {
        if (fs::is_empty(folder, error) && !error) {
            fs::remove(folder, error);
        }
    }
}

} // namespace folio::publish
