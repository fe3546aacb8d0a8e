#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "project/document.hpp"

namespace folio::project {

// The name of the project document in a project folder.
inline constexpr const char* PROJECT_FILE = "projekt.json";

// A document read from a project folder.
struct LoadedDocument {
    Json data;         // projekt.json merged over a fresh default document, normalised
    std::string error; // why projekt.json failed to load; empty when it loaded or is missing
};

// Reads `file` and merges it over a fresh default document: each top-level member of the file
// replaces the default's member of that name or joins at the end. The file's value goes through
// repair_corrupted_project_data first, and the result through normalise_loaded. Never throws: a
// file that cannot be read, is not JSON or is not a JSON object gives the default document
// (not normalised) and says why; a missing file gives the default document and no error.
LoadedDocument load_document(const std::filesystem::path& file);

// Throws std::runtime_error unless `data` can be written as the project: an object whose `pages`
// is an object. Anything else would be written out and break every later step.
void check_document(const Json& data);

// Writes `document` to `file` in its file form (to_file_form), atomically and flushed to disk.
// Throws, leaving the previous file whole, when the document fails check_document or the file
// cannot be written.
void write_document_file(const std::filesystem::path& file, const Json& document);

// Moves `file`, which failed to load for the reason `load_error`, aside (set_aside_unreadable at
// the local time now) and prints a line naming where it went. Nothing happens when nothing
// stands at `file`. Throws when the move fails; `file` then stays where it is.
void set_aside_failed_load(const std::filesystem::path& file, const std::string& load_error);

// Renames `file` to "<its name>.unreadable-YYYYMMDD-HHMMSS" (from `local_time`) in its folder,
// adding "-2", "-3", ... while that name is taken; an existing file (or folder) is never
// replaced, not even by one created meanwhile. Moves whatever stands at `file`, folders
// included. Returns the new path, or nothing when there is nothing at `file`. Throws
// std::runtime_error when the move fails; `file` then stays where it is.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& file,
                                                          const std::tm& local_time);

} // namespace folio::project
