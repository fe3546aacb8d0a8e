#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// `text` with & < > " ' written as entities (the ampersand first).
std::string escape_xml(std::string_view text);

// Writes sitemap.xml into `project_folder` (an absolute path) from the HTML pages found there.
// Reads only `site_url` and `base_url` of `document`. Throws on a failure other than one page
// that cannot be read.
void write_sitemap(const std::filesystem::path& project_folder, const Json& document);

} // namespace folio::site
