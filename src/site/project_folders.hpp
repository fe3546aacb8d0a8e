// The folders under munkaim/ of a project folder as the person made them: what each holds, which
// portfolio project uses it, renaming one, and making its tile picture (cover.jpg).
//
// Every name given here is one folder entry ("Balaton nyár", "kep 1.png"), never a path. Nothing
// here follows a symbolic link: munkaim/ and its folders are opened without following links, and
// a link inside them (to a folder or to a file, wherever it leads) is neither listed, counted,
// renamed nor read.
#pragma once

#include <filesystem>
#include <string_view>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// True when `name` can name one entry of a folder: not empty, valid UTF-8, no "/", "\" or NUL,
// not starting with "." (hidden entries, "." and ".."), at most 255 bytes.
bool is_plain_name(std::string_view name);

// The folders directly under munkaim/ of the project folder `root`, sorted by name (byte order):
// [{"folder", "slug": slugify(folder), "pictures", "videos", "texts", "has_cover", "project",
// "picture_files"}].
// The counts are of the folder's regular files by their gallery_kind; cover.jpg is the
// project's tile, told by has_cover and not counted among the pictures. "picture_files" names the
// pictures counted, in byte order: the choices for a new cover. "project" is the first
// name of the document's `projects` whose folder (slug_with_fallback) is this folder, else null.
// Hidden entries and links are passed over. No munkaim/ (or a munkaim/ that is a link) gives [].
// Throws project::NoFolderOpen when `root` is empty. Changes nothing.
Json list_project_folders(const std::filesystem::path& root, const Json& document);

// Renames munkaim/<from>/ to munkaim/<to>/ without ever replacing an entry named `to`:
// {"success": true}, or {"success": false, "code", "message"} with code "no_folder" (`root`
// empty), "bad_name" (either name fails is_plain_name), "not_found" (no folder `from`; a link or
// a file of that name is not a folder), "exists" (`to` is taken) or "rename_failed". The document
// is not changed: the caller adds the project that uses the new folder.
Json rename_project_folder(const std::filesystem::path& root, std::string_view from,
                           std::string_view to);

// Makes munkaim/<folder>/cover.jpg from the picture file `picture` of that folder (one file
// name, not a path) with jpeg_copy: a JPEG copied, a PNG, WebP or GIF converted. The file is
// written whole under a temporary name and renamed into place; an existing cover.jpg is replaced
// only with `replace`, and without it the final rename never replaces one that appeared
// meanwhile. {"success": true}, or {"success": false, "code", "message"} with code "no_folder",
// "bad_name", "not_found" (no such folder or file), "not_a_file" (a link, a folder or a device),
// "not_a_picture", "cover_exists" or "write_failed".
Json set_project_cover(const std::filesystem::path& root, std::string_view folder,
                       std::string_view picture, bool replace);

} // namespace folio::site
