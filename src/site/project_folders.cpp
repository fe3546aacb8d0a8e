/*
 * Lists the folders under munkaim/ and changes them using calls relative to folder descriptors.
 * open_works opens the project folder and then munkaim/ without following a link, and the later
 * lstat, open, rename and write calls go through that descriptor or one opened beneath it.
 * list_project_folders walks the visible names of munkaim/ and builds a folder_record for each
 * real folder, sorting its regular files by gallery_kind and matching the folder to a document
 * project by slug. rename_project_folder and set_project_cover check names with is_plain_name
 * first, then move entries with rename_no_replace so a taken name is not overwritten unless
 * `replace` asks for it. set_project_cover writes the converted JPEG under a temporary name,
 * renames it into place and flushes the folder.
 */
#include "site/project_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/descriptor.hpp"
#include "common/utf8.hpp"
#include "images/jpeg_copy.hpp"
#include "project/outcome.hpp"
#include "project/slug.hpp"
#include "project/store.hpp"
#include "site/gallery_page.hpp"

namespace folio::site {

namespace fs = std::filesystem;

namespace {

constexpr const char* WORKS_FOLDER = "munkaim";
constexpr const char* COVER = "cover.jpg";

// A folder opened for the *at calls, the last part never a link: a link named munkaim or a
// project folder that is a link would lead the calls anywhere.
UniqueFd open_folder_at(int at, const char* name) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_DIRECTORY makes a file fail with ENOTDIR;
    // list_project_folders reads exactly these errno values to report a munkaim/ that is not a
    // folder.
    return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in the folder open on `fd`, hidden ones (and "." and "..") left out; nothing when it
// cannot be listed.
std::vector<std::string> visible_names(int fd) {
    std::vector<std::string> names;
    // fdopendir owns the descriptor it is given, so it gets a copy.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // readdir returns names in an order that depends on the file system; sorting std::string
    // compares bytes, so "B.png" comes before "a.png" in both the listing and picture_files.
    std::sort(names.begin(), names.end());
    return names;
}

// The kind of a regular file of `name` in `at`, by lstat: links are never what they lead to.
bool is_regular_at(int at, const std::string& name) {
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link reports itself, not its target, so a link to a regular file
    // is not S_ISREG and is passed over.
    return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// One entry of list_project_folders. If the folder cannot be opened, for example because it was
// replaced by a link after the listing, the record still appears, with zero counts and no cover.
Json folder_record(int works, const std::string& name, const Json& document) {
    Json pictures = Json::array();
    int videos = 0;
    int texts = 0;
    bool has_cover = false;
    const UniqueFd folder = open_folder_at(works, name.c_str());
    if (folder.valid()) {
        for (const std::string& file : visible_names(folder.get())) {
            if (!is_regular_at(folder.get(), file)) {
                continue;
            }
            // The comparison is exact, so "Cover.jpg" is not the tile and is counted like any
            // other file of its kind.
            if (file == COVER) {
                has_cover = true;
                continue;
            }
            switch (gallery_kind(file)) {
            case GalleryKind::picture:
                pictures.push_back(file);
                break;
            case GalleryKind::video:
                ++videos;
                break;
            case GalleryKind::text:
                ++texts;
                break;
            case GalleryKind::other:
                break;
            }
        }
    }
    // Stays JSON null when the document has no `projects` list or nothing in it matches; entries
    // that are not text are skipped, and when two names share a slug the first one wins.
    Json project = nullptr;
    if (document.is_object() && document.contains("projects") &&
        document.at("projects").is_array()) {
        for (const Json& entry : document.at("projects")) {
            if (entry.is_string() &&
                project::slug_with_fallback(entry.get<std::string>(), project::SlugUse::project) ==
                    name) {
                project = entry;
                break;
            }
        }
    }
    // The count is read before `pictures` is moved into the record, so it never reads the
    // moved-from array.
    const std::size_t picture_count = pictures.size();
    return {{"folder", name},
            {"slug", project::slugify(name)},
            {"pictures", picture_count},
            {"videos", videos},
            {"texts", texts},
            {"has_cover", has_cover},
            {"project", project},
            {"picture_files", std::move(pictures)}};
}

// munkaim/ of `root`, opened without following a link at its own name.
UniqueFd open_works(const fs::path& root) {
    // The project folder itself is opened following links; only munkaim/ must not be a link. On
    // failure, errno is left as open set it.
    const UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        return UniqueFd();
    }
    return open_folder_at(top.get(), WORKS_FOLDER);
}

// Moves `from` to `to` in `at` unless `to` is taken; 0 or the errno.
int rename_no_replace(int at, const char* from, const char* to, bool is_folder) {
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, in one step with no
    // window between a check and the move.
    if (::renameat2(at, from, at, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL or ENOSYS means the flag is unsupported by the file system or kernel; any other error
    // is final.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without that rename. A file: a hard link never replaces either. A folder:
    // an empty folder made under the new name (which fails when the name is taken) may be
    // replaced by a rename, and that rename fails should anything have been put into it.
    if (!is_folder) {
        // linkat fails with EEXIST when `to` is taken; folders cannot be hard-linked, which is why
        // they take the mkdir path below.
        if (::linkat(at, from, at, to, 0) != 0) {
            return errno;
        }
        ::unlinkat(at, from, 0);
        return 0;
    }
    // rename_project_folder turns the EEXIST from this mkdir, or the ENOTEMPTY from the rename
    // onto a filled placeholder, into "exists".
    if (::mkdirat(at, to, 0700) != 0) {
        return errno;
    }
    if (::renameat(at, from, at, to) != 0) {
        const int error = errno;
        ::unlinkat(at, to, AT_REMOVEDIR);
        return error;
    }
    return 0;
}

// A fresh temporary name beside `name` in the form write_file_atomic leaves, so that
// remove_leftover_temporaries knows it.
std::string temporary_name(std::string_view name) {
    // The pid keeps processes apart, and the atomic counter keeps calls within one process apart.
    // For example, "cover.jpg" in process 4321 first gets ".cover.jpg.tmp-4321-0"; the leading dot
    // also keeps the file out of visible_names.
    static std::atomic<unsigned> counter{0};
    return "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// Writes `bytes` to a new file in `at` and returns its name; empty on failure, with `error` set.
std::string write_temporary(int at, std::string_view name, const std::string& bytes, int& error) {
    // O_EXCL fails with EEXIST on a taken name, so another fresh name is tried, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name(name);
        UniqueFd fd(::openat(at, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            error = errno;
            return {};
        }
        std::size_t written = 0;
        // write may accept fewer bytes than asked, so the loop resumes at `written`; an
        // interrupted call (EINTR) is simply repeated.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write of zero bytes with data still left would loop forever, so it is treated
                // as EIO.
                error = n < 0 ? errno : EIO;
                ::unlinkat(at, temporary.c_str(), 0);
                return {};
            }
            written += std::size_t(n);
        }
        // The contents are synced before the rename, so the final name never shows a file whose
        // data is not yet on disk; an error from close is checked as well.
        if (::fsync(fd.get()) != 0 || fd.close() != 0) {
            error = errno;
            ::unlinkat(at, temporary.c_str(), 0);
            return {};
        }
        return temporary;
    }
    // All 100 names were taken; set_project_cover reports this as "write_failed".
    error = EEXIST;
    return {};
}

} // namespace

// The separator set is built with an explicit length of 3 so that it contains the NUL; a plain C
// string would end before it. 255 bytes is the usual limit for one entry name.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && !name.starts_with('.') &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           is_valid_utf8(name);
}

Json list_project_folders(const fs::path& root, const Json& document) {
    if (root.empty()) {
        throw project::NoFolderOpen();
    }
    Json folders = Json::array();
    const UniqueFd works = open_works(root);
    if (!works.valid()) {
        // ELOOP or ENOTDIR means munkaim/ is a link or a file; other failures, such as no munkaim/
        // at all, give [] without a message.
        if (errno == ELOOP || errno == ENOTDIR) {
            console_line("Passed over " + (root / WORKS_FOLDER).string() +
                         ": it is not a folder of the project folder");
        }
        return folders;
    }
    for (const std::string& name : visible_names(works.get())) {
        struct stat st {};
        // Links are not followed here, so a link to a folder never becomes a record.
        if (::fstatat(works.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            folders.push_back(folder_record(works.get(), name, document));
        }
    }
    return folders;
}

Json rename_project_folder(const fs::path& root, std::string_view from, std::string_view to) {
    if (root.empty()) {
        return project::refusal("no_folder", project::NO_FOLDER_OPEN);
    }
    if (!is_plain_name(from) || !is_plain_name(to)) {
        return project::refusal("bad_name",
                                "A folder name must be one visible name without separators");
    }
    const UniqueFd works = open_works(root);
    const std::string source(from);
    const std::string target(to);
    struct stat st {};
    // A link or a file named `from` fails S_ISDIR and is reported as "not_found", before any
    // rename is attempted.
    if (!works.valid() || ::fstatat(works.get(), source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return project::refusal("not_found", "There is no folder munkaim/" + source);
    }
    const int error = rename_no_replace(works.get(), source.c_str(), target.c_str(), true);
    if (error == 0) {
        return {{"success", true}};
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        return project::refusal("exists", "munkaim/" + target + " already exists");
    }
    // The source can vanish between the fstatat check and the rename.
    if (error == ENOENT) {
        return project::refusal("not_found", "There is no folder munkaim/" + source);
    }
    return project::refusal("rename_failed", "Cannot rename munkaim/" + source + " to munkaim/" +
                                                 target + ": " + std::strerror(error));
}

Json set_project_cover(const fs::path& root, std::string_view folder, std::string_view picture,
                       bool replace) {
    if (root.empty()) {
        return project::refusal("no_folder", project::NO_FOLDER_OPEN);
    }
    if (!is_plain_name(folder) || !is_plain_name(picture)) {
        return project::refusal("bad_name",
                                "The folder and the picture must each be one visible name "
                                "without separators");
    }
    const std::string folder_name(folder);
    const std::string picture_name(picture);
    const std::string shown = "munkaim/" + folder_name + "/" + picture_name;
    const UniqueFd works = open_works(root);
    // Opening without following a link means a project folder that is a link gives "not_found".
    const UniqueFd project_folder =
        works.valid() ? open_folder_at(works.get(), folder_name.c_str()) : UniqueFd();
    if (!project_folder.valid()) {
        return project::refusal("not_found", "There is no folder munkaim/" + folder_name);
    }
    const int at = project_folder.get();
    // Without waiting (a FIFO would block the open) and without following a link.
    const UniqueFd source(
        ::openat(at, picture_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW on a link fails with ELOOP, which is reported as "not_a_file"; only ENOENT counts
    // as missing.
    if (!source.valid()) {
        if (errno == ENOENT) {
            return project::refusal("not_found", "There is no file " + shown);
        }
        return project::refusal("not_a_file",
                                shown + " is not a regular file: " + std::strerror(errno));
    }
    struct stat st {};
    // fstat checks the very file that was opened, so a folder or a device opened above is refused
    // here.
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return project::refusal("not_a_file", shown + " is not a regular file");
    }
    struct stat existing {};
    // This early check avoids the conversion when a cover already exists; rename_no_replace below
    // still refuses a cover that appears in the meantime.
    if (!replace && ::fstatat(at, COVER, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return project::refusal("cover_exists",
                                "munkaim/" + folder_name + "/cover.jpg already exists");
    }
    images::JpegCopy jpeg = images::jpeg_copy(source.get());
    if (!jpeg.problem.empty()) {
        return project::refusal("not_a_picture", shown + ": " + jpeg.problem);
    }
    int error = 0;
    // The temporary file goes in the same folder so that the rename stays within one file system.
    const std::string temporary = write_temporary(at, COVER, jpeg.bytes, error);
    const std::string cover = "munkaim/" + folder_name + "/cover.jpg";
    if (temporary.empty()) {
        return project::refusal("write_failed",
                                "Cannot write " + cover + ": " + std::strerror(error));
    }
    // With `replace`, plain renameat overwrites cover.jpg in one step; without it, the file path
    // of rename_no_replace (a hard link as fallback) never overwrites.
    error = replace ? (::renameat(at, temporary.c_str(), at, COVER) == 0 ? 0 : errno)
                    : rename_no_replace(at, temporary.c_str(), COVER, false);
    if (error != 0) {
        ::unlinkat(at, temporary.c_str(), 0);
        if (error == EEXIST) {
            return project::refusal("cover_exists", cover + " already exists");
        }
        return project::refusal("write_failed",
                                "Cannot write " + cover + ": " + std::strerror(error));
    }
    // The new entry reaches the disk with the folder's own flush.
    if (::fsync(at) != 0) {
        console_line("Cannot flush the folder of " + cover + ": " + std::strerror(errno));
    }
    return {{"success", true}};
}

} // namespace folio::site
