#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folio::app {

struct ProcessResult {
    int exit_code = -1; // -1 when the child was ended by a signal
    std::string out;    // everything the child wrote to standard output
};

// The first executable regular file called `name` in the folders of PATH (empty entries are
// skipped, so the current directory is never searched). A name with a "/" is taken as it is.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs argv[0] (looked up on PATH) with the argument vector, no shell, waits for it and collects
// its standard output. Its standard input and error are /dev/null, and it inherits no descriptor
// of ours beyond those three. Nothing when it cannot be started.
std::optional<ProcessResult> run_and_capture(const std::vector<std::string>& argv);

// Starts argv[0] (looked up on PATH) detached from us (its own session, standard streams on
// /dev/null, no other descriptor of ours), and reaps it on a thread of its own when it ends, so
// no zombie is left and no SIGCHLD handler is needed. True when the program was started.
bool spawn_detached(const std::vector<std::string>& argv);

struct DetachedStart {
    bool started = false;
    std::optional<int> exit_code; // set when the program ended within the wait (-1: a signal)
};

// Like spawn_detached, then waits at most `limit` for the program to end, for launchers that
// normally hand their work to another process and return at once. A program still running after
// `limit` is left running and reaped later.
DetachedStart spawn_detached_and_wait(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit);

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path user_cache_folder();

} // namespace folio::app
