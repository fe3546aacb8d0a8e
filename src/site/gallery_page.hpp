// The gallery page of one portfolio project, munkaim/<slug>/<slug>.html, built from the files the
// person put into that project's folder: text files become text panels, videos a player with
// its own controls, pictures lightbox items with width variants.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"
#include "render/context.hpp"

namespace folio::site {

using project::Json;

// What a file of a project folder is on its gallery page, by the end of its name in any letter
// case: ".txt" a text; ".mp4", ".webm", ".mov" a video; ".jpg", ".jpeg", ".png", ".webp" a
// picture; anything else nothing.
enum class GalleryKind { text, video, picture, other };
GalleryKind gallery_kind(std::string_view file_name);

// The files of a project folder that its gallery page shows, by kind (gallery_kind), each kind in
// ascending code-point order of the names. Folders and other files are passed over; a folder that
// cannot be listed gives no files. An entry that leads outside the project folder `root` once
// symbolic links are followed (a link out of the folder, or a folder that is itself such a link) is
// passed over with a console line naming it: its content must not reach the site.
struct GalleryFiles {
    std::vector<std::string> texts;
    std::vector<std::string> videos;
    std::vector<std::string> images;
};
GalleryFiles list_gallery_files(const std::filesystem::path& root,
                                const std::filesystem::path& folder);

// `path` (relative to the project folder, "/" separated) relative to the gallery page's folder
// munkaim/<slug>/, worked out on the text alone: leading "/" removed, "." and ".." resolved.
// "smal/1200/munkaim/eskuvok/kep%201.jpg" → "../../smal/1200/munkaim/eskuvok/kep%201.jpg";
// "munkaim/eskuvok/kep.jpg" → "kep.jpg". The input unchanged when no relative form exists.
std::string _rel_to_page(std::string_view path, std::string_view slug);

// The text panel of a text file's content, or the empty text when the file is passed over (it
// cannot be read, is not UTF-8, or is empty or white space once its line breaks are "<br>").
std::string text_panel(const std::filesystem::path& file);

// The name that a video's player goes by in its id ("video_<name>_") and its class
// ("custom-player-<name>"): the file name itself when it holds only ASCII letters, digits, ".",
// "-" and "_"; otherwise its slug, "-" and eight hexadecimal digits of a hash of the whole name,
// so that names with blanks, quotes or angle brackets still give one valid, distinct token.
std::string player_name(std::string_view file_name);

// A video's size as it is shown (its first video stream's, width and height swapped for a
// quarter turn), read with ffprobe; nothing when ffprobe is missing or cannot read the file.
struct DisplaySize {
    int width = 0;
    int height = 0;
};
std::optional<DisplaySize> video_display_size(const std::filesystem::path& file);

// The video player of the file `file_name`, which lies beside the gallery page. The file name
// reaches the markup only percent-encoded (the sources) and as player_name (id and class). With
// the video's `shown` size the box has its aspect ratio before the video has loaded. The
// controls are buttons with names, drawn with characters every system font has and small inline
// pictures.
std::string video_player(std::string_view file_name,
                         const std::optional<DisplaySize>& shown = std::nullopt);

// The meta description of a gallery page: the first of the project's text files that gives a
// panel, its tags removed and its white space runs made single blanks, cut at a word boundary so
// that with a closing "…" it stays under 155 characters; the empty text when no file gives one.
std::string gallery_description(const std::filesystem::path& folder, const GalleryFiles& files);

// The project-relative paths of the pictures the gallery page of `files` shows, in its order.
std::vector<std::string> gallery_pictures(std::string_view slug, const GalleryFiles& files);

// The whole text of the gallery page of the project `name` (slug `slug`): the site's header at
// depth 2 with `navigation`, the project's title and back link, the panels, players and picture
// items of `files` (munkaim/<slug>/ under `root`), or the note for a folder with none, and the
// closing part. A file name becomes markup only escaped (the alt text) or percent-encoded (the
// addresses); a text file's content is written as markup, its name is not written. The page
// counts its own image priorities; its pictures come from `pictures`. Throws when
// `site_title` is missing or a title is not text.
std::string gallery_page_markup(const std::filesystem::path& root, std::string_view name,
                                std::string_view slug, const Json& document,
                                const std::vector<std::string>& navigation,
                                const GalleryFiles& files, render::PictureLookup& pictures);

} // namespace folio::site
