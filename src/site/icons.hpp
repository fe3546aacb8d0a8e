// The site's icon, shown in browser tabs, bookmarks and on phones' home screens.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// The icon files a generation run writes into the site's folder `root`, project-relative:
// favicon.png (32 px) and apple-touch-icon.png (180 px) from the picture that the document's
// `site_icon` names, or favicon.svg, a monogram of the site title, when it names none. A picture
// that cannot be read is reported with an "[ERROR]" line; its files are then missing.
std::vector<std::string> write_site_icons(const std::filesystem::path& root, const Json& document);

// The head's links to the files write_site_icons writes, for a page `prefix` ("../" per level)
// below the site's root.
std::string icon_links(const Json& document, std::string_view prefix);

// The monogram icon of a site title: the first letters of its first two words, capitals, white
// on a dark rounded square.
std::string monogram_svg(std::string_view site_title);

} // namespace folio::site
