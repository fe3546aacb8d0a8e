/*
 * Stores and loads each target's manifest as JSON under the project's .folio folder. read_manifest
 * is forgiving: a missing file, a .folio leading outside the root, a parse error or a malformed
 * entry yields whatever could be read, and the missing files are sent again. write_manifest throws
 * instead. It builds the text by hand, one line per file, and replaces the file atomically, so a
 * reader sees either the old manifest or the new one in full.
 */
#include "publish/manifest.hpp"

#include <stdexcept>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "project/json_io.hpp"

namespace folio::publish {

namespace fs = std::filesystem;
using project::Json;

fs::path manifest_file(const fs::path& root, std::string_view id) {
    return root / ".folio" / ("published-" + std::string(id) + ".json");
}

Manifest read_manifest(const fs::path& root, std::string_view id, std::string* in_flight) {
    const fs::path file = manifest_file(root, id);
    Manifest manifest;
    // Cleared first, so the caller never keeps an old value when the file is absent or unreadable.
    if (in_flight != nullptr) {
        in_flight->clear();
    }
    try {
        // A .folio that leads outside the root counts as no manifest and is not read.
        if (!lies_inside(root, file)) {
            return manifest;
        }
        const auto text = read_file_if_exists(file);
        if (!text) {
            return manifest;
        }
        const Json value = project::parse_json(*text);
        if (const auto part = value.find("in_flight");
            in_flight != nullptr && part != value.end() && part->is_string()) {
            *in_flight = part->get<std::string>();
        }
        // at throws when "files" is missing, which the catch below turns into a console line;
        // entries read before a throw stay in the result.
        for (const auto& [path, entry] : value.at("files").items()) {
            const auto size = entry.find("size");
            const auto sha = entry.find("sha256");
            // A negative or fractional size, or a sha256 that is not a string, drops only that
            // entry.
            if (size == entry.end() || !size->is_number_unsigned() || sha == entry.end() ||
                !sha->is_string()) {
                console_line("Publishing manifest " + file.string() + ": entry " + path +
                             " cannot be read; it is sent again");
                continue;
            }
            manifest[path] = {size->get<std::uint64_t>(), sha->get<std::string>()};
        }
    } catch (const std::exception& e) {
        console_line("Cannot read the publishing manifest " + file.string() + ": " + e.what());
    }
    return manifest;
}

void write_manifest(const fs::path& root, std::string_view id, const Manifest& manifest,
                    const std::string& in_flight) {
    const fs::path file = manifest_file(root, id);
    if (!lies_inside(root, file)) {
        throw std::runtime_error(file.parent_path().string() + " leads outside the project folder");
    }
    fs::create_directories(file.parent_path());
    // Written after every file of a run: the text is put together directly, one line a file,
    // rather than through a JSON value of a thousand members each time.
    std::string text = "{\n";
    if (!in_flight.empty()) {
        // Strings go through the JSON writer rather than being pasted in, so a path holding a
        // quote or backslash still gives valid JSON.
        text += "    \"in_flight\": " + project::to_json_text(Json(in_flight), -1) + ",\n";
    }
    text += "    \"files\": {";
    bool first = true;
    for (const auto& [path, entry] : manifest) {
        text += first ? "\n        " : ",\n        ";
        first = false;
        text += project::to_json_text(Json(path), -1);
        text += ": {\"size\": " + std::to_string(entry.size) +
                ", \"sha256\": " + project::to_json_text(Json(entry.sha256), -1) + "}";
    }
    // An empty manifest closes as "files": {}; otherwise the last entry is followed by a newline
    // and both closing braces.
    text += first ? "}\n}" : "\n    }\n}";
    write_file_atomic(file, text);
}

} // namespace folio::publish
