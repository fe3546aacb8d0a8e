// The site file set: the files that publishing sends, learnt from what the last generation run
// wrote and what those files name, never from the project folder as a whole. The originals of
// the person's pictures, the project document and the program's own files stay at home.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folio::publish {

// The addresses that one generated file names: `src` of any element, each candidate of `srcset`,
// `href` of a, area and link, `poster`, and every url(...) in style attributes and style
// elements; for a stylesheet (`is_css`), every url(...) of the text. As written in the markup,
// with the character references &amp; &lt; &gt; &quot; &#39; &apos; and &#N; / &#xN; decoded.
// Addresses inside comments and scripts are not read.
std::vector<std::string> referenced_addresses(std::string_view text, bool is_css);

// What an address names inside the project, for a file at `from` (project-relative,
// "/"-separated): the project-relative path, "/"-separated and normalised, with the query and
// the fragment removed and the rest percent-decoded; a leading "/" means the site's root.
// Nothing for addresses that name no file of the site: empty ones, fragments alone, absolute
// addresses ("https:", "mailto:", "tel:", "data:", "javascript:", "//host/..."), and folders
// ("munkaim/"). `outside` is set (and nothing returned) when the path climbs above the root, and
// `malformed` when its percent-escapes cannot be decoded.
struct Resolution {
    std::optional<std::string> path;
    bool outside = false;
    bool malformed = false;
};
Resolution resolve_address(std::string_view address, std::string_view from);

// Why a file of the site is not sent: a stable code the editor words for a person ("missing",
// "outside", "not_a_file", "bad_address", "project_document", "own_files", "kept_aside",
// "temporary", "unreadable", "not_a_picture", "no_copy", "changed") and a few English words for
// the console.
struct Refusal {
    std::string code;
    std::string reason;
    auto operator<=>(const Refusal&) const = default;
};

// A file named by the site that is not sent, and why.
struct Skipped {
    std::string path;
    Refusal why;
    auto operator<=>(const Skipped&) const = default;
};

// Why the project file at `path` (project-relative) must never be published, or nothing when it
// may be: the project document, the program's own folder .folio/, a document moved aside as
// unreadable, and the temporary files of atomic writes and uploads.
std::optional<Refusal> never_published(std::string_view path);

struct SiteFiles {
    // Project-relative paths in upload order: pictures, videos, other files, style.css,
    // lightbox.js, the pages, sitemap.xml; within a kind by path.
    std::vector<std::string> files;
    // Files named by the site that are not sent, in the order found.
    std::vector<Skipped> skipped;
};

// The site file set of the project folder `root`: the files of its generation record, every file
// they name (resolved against the naming file, links followed), and robots.txt, favicon.ico and
// CNAME of the root when present. A file that never_published names, that is missing or no
// regular file, or that lies outside `root` once links are followed, is skipped with its reason
// (one console line each). Nothing when the folder has no generation record.
std::optional<SiteFiles> site_file_set(const std::filesystem::path& root);

// The position of a project-relative path in the upload order (lower goes first).
int upload_rank(std::string_view path);

} // namespace folio::publish
