// sitemap.xml: every HTML page found in the project folder, with its date and the pictures its
// img tags show (Sitemaps protocol 0.9 with the image extension 1.1).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/html_text.hpp"
#include "project/document.hpp"

namespace folio::site {

using project::Json;

// The escaping of the sitemap's texts (addresses, titles, captions): XML's, ' as &apos;.
using folio::escape_xml;

// The base address used when the document names none; on a domain kept for documentation.
inline constexpr std::string_view PLACEHOLDER_BASE_URL = "https://example.com/";

// Writes sitemap.xml into `project_folder` (an absolute path) from the HTML pages found there.
// Reads only `site_url` and `base_url` of `document`. Throws on a failure other than one page
// that cannot be read.
//
// The base address is `site_url`, else `base_url` (only a non-empty text counts), else
// PLACEHOLDER_BASE_URL with a warning line. The folder is walked depth first, a folder's own
// files before its subfolders, each in the file system's listing order; links to folders are
// not followed, a folder that cannot be listed is passed over, and the folders js, css, font,
// fonts, style, webfonts, .git, .idea and __pycache__ are not entered. A file is listed when its
// name ends with ".html" and holds none of google, yandex, 404.html and sitemap.xml (all
// case-sensitive). A listed page that cannot be read, or is not UTF-8, keeps its entry without
// pictures and gets an "Error reading" line. A page that is a link leading outside the project
// folder is passed over with a line naming it. A listed file whose modification time cannot be
// read (a dangling link) fails the whole sitemap. The file is written whole, so a failure leaves
// the previous sitemap.xml as it was; a line "Sitemap generated at <path>" ends a success.
void write_sitemap(const std::filesystem::path& project_folder, const Json& document);

// The base address that write_sitemap uses for `document`; nothing when the document names none
// (write_sitemap then uses PLACEHOLDER_BASE_URL).
std::optional<std::string> sitemap_base_url(const Json& document);

// The address of the page at `relative_path` ("/"-separated, not encoded) under `base_url`: the
// base without its trailing "/"s, one "/", and the path resolved against that. A first segment
// holding ":" stays a path ("a:b.html" is not read as a scheme).
std::string sitemap_page_url(std::string_view base_url, std::string_view relative_path);

// One picture entry of a page, its texts as the markup holds them (not yet escaped).
struct SitemapImage {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> caption;

    bool operator==(const SitemapImage&) const = default;
};

// The address of a picture whose img tag has the source `source` (backslashes already turned
// into "/"), on the page at `page_url`:
// - "scheme://...": the source with only its path percent-encoded;
// - "//host/...": a network-path reference, its path percent-encoded, resolved against the page
//   (so a picture of another host stays on that host);
// - "/...": `base_url` without its trailing "/"s followed by the percent-encoded source;
// - anything else: the percent-encoded source resolved against `page_url`, so "../" steps work.
// Percent-encoding is percent_encode_url_path's (existing escapes are kept).
std::string sitemap_image_url(std::string_view source, std::string_view page_url,
                              std::string_view base_url);

// The picture entries of the page `markup` at `page_url`, in the order of its img tags: tags
// without a usable source are skipped, and so are pictures whose address does not contain
// `base_url` exactly as given (pictures of other hosts). A tag ends at the first ">" after
// "<img" and white space; attributes are found in any letter case as name="value" or
// name='value' with a value that is not empty and is cut at the first quote mark of either kind.
std::vector<SitemapImage> sitemap_page_images(std::string_view markup, std::string_view page_url,
                                              std::string_view base_url);

} // namespace folio::site
