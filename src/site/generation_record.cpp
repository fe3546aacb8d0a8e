/*
 * Keeps the record of a generation run as a small JSON file inside the project folder.
 * write_generation_record turns a GenerationRecord into an object holding document_sha256 and
 * files and writes it atomically. read_generation_record parses it back and gives nothing rather
 * than throwing. The fingerprint hashes the document's JSON text, so it matches only when that
 * text is the same.
 */
#include "site/generation_record.hpp"

#include <stdexcept>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "project/json_io.hpp"

namespace folio::site {

namespace fs = std::filesystem;

std::string document_fingerprint(const Json& document) {
    return sha256_hex(project::to_json_text(document, -1));
}

void write_generation_record(const fs::path& root, const GenerationRecord& record) {
    const fs::path file = root / fs::path(std::string(GENERATION_RECORD));
    // Checked before any folder is created, so that a linked .folio folder cannot take the write
    // elsewhere.
    if (!lies_inside(root, file)) {
        throw std::runtime_error(file.parent_path().string() + " leads outside the project folder");
    }
    fs::create_directories(file.parent_path());
    Json files = Json::array();
    for (const auto& path : record.files) {
        files.push_back(path);
    }
    const Json text = {{"document_sha256", record.document_sha256}, {"files", files}};
    write_file_atomic(file, project::to_file_form(text));
}

std::optional<GenerationRecord> read_generation_record(const fs::path& root) {
    const fs::path file = root / fs::path(std::string(GENERATION_RECORD));
    // Any failure here, whether a parse error or a missing or wrong-kind key hit through at() or
    // get(), becomes one console line and nothing, so a damaged record reads like no record.
    try {
        if (!lies_inside(root, file)) {
            return std::nullopt;
        }
        const auto text = read_file_if_exists(file);
        if (!text) {
            return std::nullopt;
        }
        const Json value = project::parse_json(*text);
        GenerationRecord record;
        record.document_sha256 = value.at("document_sha256").get<std::string>();
        for (const auto& path : value.at("files")) {
            record.files.push_back(path.get<std::string>());
        }
        return record;
    } catch (const std::exception& e) {
        console_line("Cannot read " + file.string() + ": " + e.what());
        return std::nullopt;
    }
}

} // namespace folio::site
