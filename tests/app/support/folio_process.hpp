// Runs the real program for the server tests and the benchmarks: a temporary home with its own
// XDG folders, FOLIO_TOKEN, FOLIO_NO_BROWSER=1 and a fake zenity first on PATH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace folio::test {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& file, std::string_view content);
std::string read_file(const std::filesystem::path& file);

class FolioProcess {
  public:
    inline static const std::string TOKEN = "0123456789abcdef0123456789abcdef";

    // Starts `binary` with a home under `root` (made when missing). `extra_env` adds or
    // replaces variables; an empty value removes one. `max_open_files` lowers the program's
    // descriptor limit (RLIMIT_NOFILE) before it serves.
    FolioProcess(const std::filesystem::path& binary, const std::filesystem::path& root,
                 std::map<std::string, std::string> extra_env = {},
                 std::optional<unsigned> max_open_files = std::nullopt);
    ~FolioProcess(); // kills the program when it still runs
    FolioProcess(const FolioProcess&) = delete;
    FolioProcess& operator=(const FolioProcess&) = delete;

    // The folder the fake zenity answers next (it answers the same until changed); nothing makes
    // it exit 1 as on a cancel.
    void set_dialog_answer(const std::optional<std::filesystem::path>& folder);

    // The first output line that begins with `prefix`, waiting up to `timeout` for it.
    std::optional<std::string> wait_for_line(std::string_view prefix,
                                             std::chrono::milliseconds timeout = 10s);

    // The port of "Using port: N"; throws when the line does not come.
    int port();

    // The exit code when the program ends within `timeout` (-1 when a signal ended it).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    bool running();
    std::vector<std::string> lines();
    std::string output(); // every line so far, joined with line feeds
    pid_t pid() const { return pid_; }

  private:
    void read_output(int fd);

    std::filesystem::path root_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace folio::test
