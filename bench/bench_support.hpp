// What the benchmarks share: clocks and medians, the picture corpus, and peer programs run to
// their end with wall time, CPU time and peak memory from the kernel.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace folio::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine's load average over the last minute: other work on the cores skews wall times.
inline std::string load_average() {
    std::string first;
    std::ifstream("/proc/loadavg") >> first;
    return first;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline std::string lower_extension(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The pictures of the corpus folder (JPEG, PNG, WebP), sorted by name.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& corpus) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const auto ext = lower_extension(entry.path());
        if (entry.is_regular_file() &&
            (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Run {
    double wall = 0;
    double peak_mb = 0;
    int status = 0;
    double cpu = 0; // user + system seconds of the child and its children
};

// Runs a program to its end, with `extra_env` before the inherited environment and, with
// `quiet`, its standard output discarded; wall time, CPU time and peak resident memory from
// the kernel. Status -1 when it could not be started.
inline Run run_program(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env = {}, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {0, 0, -1, 0};
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return {seconds_since(start), usage.ru_maxrss / 1024.0, status, cpu};
}

inline bool have_program(const std::string& name) {
    return run_program({"sh", "-c", "command -v " + name + " >/dev/null"}).status == 0;
}

} // namespace folio::bench
