#pragma once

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

// The first executable file called `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs argv[0] (looked up on PATH) with the argument vector, no shell, waits for it and collects
// its standard output. Nothing when it cannot be started.
std::optional<ProcessResult> run_and_capture(const std::vector<std::string>& argv);

// Starts argv[0] (looked up on PATH) detached from us (its own session, standard streams on
// /dev/null, reaped without waiting). True when the program was started.
bool spawn_detached(const std::vector<std::string>& argv);

} // namespace folio::app
