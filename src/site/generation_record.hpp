// What the last generation run wrote, kept in .folio/generated.json of the project folder, so
// that publishing sends the site's own files and knows whether the document changed since.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/document.hpp"

namespace folio::site {

using project::Json;

// The record's place inside the project folder.
inline constexpr std::string_view GENERATION_RECORD = ".folio/generated.json";

struct GenerationRecord {
    // document_fingerprint of the document the run wrote the site from.
    std::string document_sha256;
    // The files the run wrote, project-relative and "/"-separated, in writing order: style.css,
    // lightbox.js, the pages, the gallery pages, sitemap.xml (when it was written).
    std::vector<std::string> files;
};

// The SHA-256 of the document's JSON text: equal documents, equal fingerprints.
std::string document_fingerprint(const Json& document);

// Writes the record as {"document_sha256": ..., "files": [...]} in one atomic write, creating
// .folio/ when needed. Throws std::runtime_error when it cannot be written, or when .folio/
// would lie outside `root` (a linked folder).
void write_generation_record(const std::filesystem::path& root, const GenerationRecord& record);

// The record of `root`, or nothing when there is none or it cannot be read as one.
std::optional<GenerationRecord> read_generation_record(const std::filesystem::path& root);

} // namespace folio::site
