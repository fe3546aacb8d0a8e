#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// Makes `folder` and its missing parents, each new one readable by its owner only (mode 0700).
// Throws std::runtime_error naming the folder that cannot be made.
void make_private_folders(const std::filesystem::path& folder);

// Reads a whole regular file. Throws std::runtime_error naming the file when it cannot be read
// or is not a regular file. Never blocks on a FIFO or a device: it is opened without waiting and
// refused after the open, by the type of what was opened.
std::string read_file(const std::filesystem::path& path);

// The same, but nothing (rather than an error) when there is no file at `path`. Whether the file
// exists is learnt from the open itself, never from an earlier look-up.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Removes the temporary files that write_file_atomic(path, ...) leaves beside `path` when the
// process is killed mid-write (".<file name>.tmp-*"). REQUIRES: no write of `path` is running.
// A file that cannot be removed is reported as a console line.
void remove_leftover_temporaries(const std::filesystem::path& path);

} // namespace folio
