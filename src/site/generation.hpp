// The generation run: the whole static site written into the project folder from one copy of the
// project document.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// How far a run has come: `done` of `total` in `stage`, one of "variants" (pictures checked and
// their missing width variants made), "pages", "galleries" and "sitemap" (0 then 1 of 1).
struct Progress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::string_view stage;
};
using ProgressFn = std::function<void(const Progress&)>;

// The keys of the pages a run writes, in writing order: `page_order` whenever present (even
// empty), else the keys of `pages`; entries that are no key of `pages` are left out.
std::vector<std::string> generation_order(const Json& document);

// Why `key` cannot name a page file of the site, or the empty text when it can: an empty key,
// "." or "..", or one holding "/", "\" or NUL would put the file somewhere other than directly
// inside the project folder.
std::string unsafe_page_key(std::string_view key);

// Writes the site into `root` from `document`: style.css, lightbox.js, one file per page of the
// generation order, the gallery page of every portfolio project, sitemap.xml. Before anything
// is written it checks that the keys a run needs are there and that every page key to be written
// is safe. Then it learns every picture the pages and gallery pages show and makes their missing
// width variants, several pictures at once, before it writes the pages. Every file is written
// whole (a temporary file renamed into place).
//
// The run ends by recording what it wrote (write_generation_record); a run that fails leaves no
// record, as the files then belong to no one run.
//
// Returns "Website generated successfully in:\n<root>" or "Error: <what failed>"; never
// throws. A failure before the sitemap step ends the run (what was written stays); a failed
// sitemap is a console line and the run still succeeds. `progress` is called on the calling
// thread after every step, ending with {1, 1, "sitemap"}.
std::string generate_website(const std::filesystem::path& root, const Json& document,
                             const ProgressFn& progress = {});

// How a run ended: generate_website's message, and a stable code for it: "generated", or why
// it failed: "no_folder" (no root), "bad_page_key" (a page key that cannot name a file),
// "bad_document" (a document missing what a site needs, or holding it in the wrong kind),
// "write_failed" (a file or folder could not be written), "generation_failed" (anything else).
struct GenerationOutcome {
    std::string message;
    std::string code;
};

// generate_website with the outcome's code.
GenerationOutcome run_generation(const std::filesystem::path& root, const Json& document,
                                 const ProgressFn& progress = {});

} // namespace folio::site
