// What has been published to one target: remote path (relative to the target's folder) → size
// and SHA-256 of the content sent. Kept in .folio/published-<target id>.json and rewritten after
// every file, so a run cut off anywhere resumes where it stopped, and a finished run's manifest is
// the truth about the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace folio::publish {

struct PublishedFile {
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const PublishedFile&) const = default;
};

using Manifest = std::map<std::string, PublishedFile>;

// The manifest file of the target `id` inside `root`.
std::filesystem::path manifest_file(const std::filesystem::path& root, std::string_view id);

// The manifest of target `id`; empty when there is none. Entries that cannot be read are left
// out (they are sent again), with a console line. `in_flight`, when given, gets the temporary
// remote file that may have been left half-written when the last run was cut off ("" when
// none).
Manifest read_manifest(const std::filesystem::path& root, std::string_view id,
                       std::string* in_flight = nullptr);

// Writes the manifest of target `id` atomically as {"in_flight": path, "files": {path: {"size",
// "sha256"}}}, "in_flight" naming the temporary remote file of the upload that comes next (left
// out when empty). Throws std::runtime_error when it cannot be written, or .folio/ leads outside
// `root`.
void write_manifest(const std::filesystem::path& root, std::string_view id,
                    const Manifest& manifest, const std::string& in_flight = {});

} // namespace folio::publish
