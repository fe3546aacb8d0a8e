#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace folio {

// Replaces the file at `path` with `content` so that a reader (or a crash) sees either the old
// file or the new one whole, never a torn mix: the content goes to a temporary file in the same
// folder, which is then renamed over `path`. With `durable`, the data and the folder entry are
// also flushed to disk (fsync) before returning; a failed flush of the folder entry is printed
// as a console line, as the rename has already made the write.
// The new file gets `mode` when given (exactly, whatever the umask), else the mode of the file it
// replaces, else 0644 less the umask. The temporary file has that mode before any byte is
// written, so content meant for the owner alone is never readable by others, not even briefly.
// Throws std::runtime_error naming the file and the system's reason on any failure; the
// temporary file is removed and the previous file stays as it was.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       bool durable = false, std::optional<unsigned> mode = std::nullopt);

// Reads a whole file. Throws std::runtime_error naming the file when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace folio
