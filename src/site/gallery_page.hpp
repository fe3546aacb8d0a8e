// The gallery page of one portfolio project, munkaim/<slug>/<slug>.html, built from the files the
// person put into that project's folder: text files become text panels, videos a player with
// its own controls, pictures lightbox items with width variants.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// The files of a project folder that its gallery page shows, by kind, each kind in ascending
// code-point order of the names. The kind comes from the end of the name in any letter case:
// ".txt"; ".mp4", ".webm", ".mov"; ".jpg", ".jpeg", ".png", ".webp". Folders and other files are
// passed over; a folder that cannot be listed gives no files.
struct GalleryFiles {
    std::vector<std::string> texts;
    std::vector<std::string> videos;
    std::vector<std::string> images;
};
GalleryFiles list_gallery_files(const std::filesystem::path& folder);

// `path` (relative to the project folder, "/" separated) relative to the gallery page's folder
// munkaim/<slug>/, worked out on the text alone: leading "/" removed, "." and ".." resolved.
// "smal/1200/munkaim/eskuvok/kep%201.jpg" → "../../smal/1200/munkaim/eskuvok/kep%201.jpg";
// "munkaim/eskuvok/kep.jpg" → "kep.jpg". The input unchanged when no relative form exists.
std::string _rel_to_page(std::string_view path, std::string_view slug);

// The text panel of a text file's content, or the empty text when the file is passed over (it
// cannot be read, is not UTF-8, or is empty or white space once its line breaks are "<br>").
std::string text_panel(const std::filesystem::path& file);

// The video player of the file `file_name`, which lies beside the gallery page.
std::string video_player(std::string_view file_name);

// The whole text of the gallery page of the project `name` (slug `slug`): the site's header at
// depth 2 with `navigation`, the project's title and back link, the panels, players and picture
// items of `files` (munkaim/<slug>/ under `root`), or the note for a folder with none, and the
// closing part. Resets the calling thread's image-priority counter first; makes the pictures'
// width variants. Throws when `site_title` is missing or a title is not text.
std::string gallery_page_markup(const std::filesystem::path& root, std::string_view name,
                                std::string_view slug, const Json& document,
                                const std::vector<std::string>& navigation,
                                const GalleryFiles& files);

} // namespace folio::site
