#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace folio::test {

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Writes an executable `dir/name` that records its arguments in `dir/name.args`, prints the
// content of `dir/name.out` when that exists and exits with `exit_code`. `extra` is shell text
// run before the exit. The script uses absolute paths only, so PATH may hold `dir` alone.
void write_fake_program(const std::filesystem::path& dir, const std::string& name,
                        int exit_code = 0, const std::string& extra = "");

// The arguments the fake program `name` was last called with; nothing when it never ran.
std::optional<std::vector<std::string>> recorded_args(const std::filesystem::path& dir,
                                                      const std::string& name);

// Polls until `path` exists or `limit` has passed; true when it exists.
bool wait_for_file(const std::filesystem::path& path,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// Children of this process, running or ended and not yet reaped. A reaped child is gone from
// /proc, so a count that falls to zero once short programs have ended means none was left as a
// zombie (a count of zombies alone would read zero before the children have even ended).
int child_processes();

} // namespace folio::test
