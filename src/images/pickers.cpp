/*
 * Turns pictures chosen in a dialog into project-relative paths and makes their responsive
 * variants. A picture already inside the open project folder keeps its relative path. One outside
 * is copied into kepek/ through a temporary file and a hard link, so an existing name is never
 * overwritten. The store's open folder is read before the dialog and again after it, and the
 * pictures go to the folder open once the dialog has closed.
 */
#include "images/pickers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/descriptor.hpp"
#include "images/picture_file.hpp"
#include "images/variants.hpp"

namespace folio::images {

namespace fs = std::filesystem;

namespace {

std::runtime_error copy_error(const fs::path& file) {
    return std::runtime_error(std::string("Cannot copy the picture into kepek: ") +
                              std::strerror(errno) + ": " + file.string());
}

void write_all(int fd, const std::string& content, const fs::path& file) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves past what was written until
        // nothing is left.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw copy_error(file);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Copies `picked` into `root`/kepek under its own name, or with "-1", "-2", ... before the
// extension when that name is taken; never replaces a file. Returns the copy's file name.
std::string copy_into_kepek(const fs::path& root, const fs::path& picked) {
    const std::string content = read_picture(picked);
    const fs::path kepek = root / "kepek";
    fs::create_directories(kepek);
    std::string temp = (kepek / ".picked-XXXXXX").string();
    // mkstemp replaces the XXXXXX in temp's own buffer with a unique name and creates that file
    // exclusively.
    const UniqueFd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) {
        throw copy_error(kepek);
    }
    // The temporary name is unlinked on every exit, whether by return or by throw; after a
    // successful link the content stays reachable under its final name.
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove_temp{temp};
    write_all(fd.get(), content, temp);
    ::fchmod(fd.get(), 0644);
    // The whole copy appears under its final name at once; link() refuses a name in use.
    const std::string stem = picked.stem().string();
    const std::string extension = picked.extension().string();
    for (int n = 0;; ++n) {
        const std::string name =
            n == 0 ? picked.filename().string() : stem + "-" + std::to_string(n) + extension;
        // For "a.jpg" the names tried are "a.jpg", "a-1.jpg", "a-2.jpg" and so on until a link
        // succeeds; any error other than EEXIST ends the search.
        if (::link(temp.c_str(), (kepek / name).c_str()) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            throw copy_error(kepek / name);
        }
    }
}

fs::path open_folder(project::Store& store) {
    fs::path root = store.work_dir();
    if (root.empty()) {
        throw project::NoFolderOpen();
    }
    return root;
}

} // namespace

std::string picked_picture_path(const fs::path& root, const fs::path& picked) {
    std::error_code error;
    // Both paths are canonicalised, so a picture reached through a link or through ".." parts is
    // still recognised as lying inside the folder.
    const fs::path real_root = fs::weakly_canonical(root, error);
    const fs::path real_picked = error ? fs::path() : fs::weakly_canonical(picked, error);
    if (!error) {
        const fs::path relative = real_picked.lexically_relative(real_root);
        // An empty result, "." (the folder itself) or a leading ".." means the picture is not
        // below root, so it is copied instead.
        if (!relative.empty() && relative != "." && *relative.begin() != "..") {
            return relative.generic_string();
        }
    }
    return "kepek/" + copy_into_kepek(root, picked);
}

namespace {

// The picked pictures as project-relative paths, copied into the project where they lie outside
// it, each with its variants made; `progress` is told after each one.
project::Json make_ready(project::Store& store, const std::vector<fs::path>& picked,
                         const PickProgress& progress) {
    const fs::path root = open_folder(store);
    project::Json paths = project::Json::array();
    // Every path is settled, copies included, before any variants are made, so a failing copy
    // throws before any variant work starts.
    for (const auto& file : picked) {
        paths.push_back(picked_picture_path(root, file));
    }
    std::size_t done = 0;
    for (const auto& path : paths) {
        const std::string& text = path.get_ref<const std::string&>();
        generate_responsive_variants(text, root);
        if (progress) {
            progress(++done, paths.size(), text);
        }
    }
    return paths;
}

} // namespace

project::Json pick_image(project::Store& store, const ImageChooser& choose,
                         const PickProgress& progress) {
    const auto picked = choose(open_folder(store), false);
    if (picked.empty()) {
        return nullptr;
    }
    // Only the first chosen file is used, even when the chooser returns more than one.
    return make_ready(store, {picked.front()}, progress).front();
}

project::Json pick_images_multiselect(project::Store& store, const ImageChooser& choose,
                                      const PickProgress& progress) {
    const auto picked = choose(open_folder(store), true);
    if (picked.empty()) {
        return project::Json::array();
    }
    return make_ready(store, picked, progress);
}

} // namespace folio::images
