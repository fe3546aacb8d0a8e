/*
 * Starts the program under test in a home of its own and gathers its standard output line by line.
 * The constructor makes the folders and a fake zenity, builds the child's environment from the
 * current one plus fixed values and the caller's changes, spawns the binary with its output on a
 * pipe, and hands the pipe's read end to a background thread. That thread adds whole lines under
 * mutex_ and wakes changed_, which wait_for_line and port wait on; lines and output copy the list
 * under the same lock. wait_exit polls waitpid and keeps the exit code, which running and the
 * destructor then use.
 */
#include "folio_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Read once, to copy the test's own environment into the child's.
extern char** environ;

namespace folio::test {

namespace fs = std::filesystem;

// Makes missing parent folders first, so callers can write into paths that do not exist yet; an
// existing file is truncated.
void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened gives an empty string rather than an exception.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

FolioProcess::FolioProcess(const fs::path& binary, const fs::path& root,
                           std::map<std::string, std::string> extra_env,
                           std::optional<unsigned> max_open_files)
    : root_(root) {
    const auto home = root / "home";
    const auto bin = root / "bin";
    for (const auto& dir : {home, bin, root / "runtime", root / "config", root / "cache"}) {
        fs::create_directories(dir);
    }
    // owner_all replaces the mode, leaving the runtime folder at 0700 as an XDG runtime folder is
    // expected to be.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    // The fake dialog: prints the chosen folder, or exits 1 as zenity does on a cancel.
    write_file(bin / "zenity", "#!/bin/sh\n"
                               "answer=\"$HOME/dialog_answer\"\n"
                               "if [ -f \"$answer\" ]; then cat \"$answer\"; exit 0; fi\n"
                               "exit 1\n");
    // Executable by everyone, since the program finds it through PATH rather than by this path.
    fs::permissions(bin / "zenity", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

    // Entries are split at the first '=', so a value may contain more '='; entries with no '=' are
    // skipped, and a later duplicate name wins.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string_view::npos) {
            env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
        }
    }
    env.erase("WAYLAND_DISPLAY");
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["XDG_CACHE_HOME"] = (root / "cache").string();
    // The fake folder goes first so its zenity shadows any real one; /usr/bin:/bin stands in when
    // the test has no PATH.
    env["PATH"] = bin.string() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
    env["DISPLAY"] = ":99";
    env["FOLIO_TOKEN"] = TOKEN;
    env["FOLIO_NO_BROWSER"] = "1";
    // Applied last so it overrides the values above: {"FOLIO_NO_BROWSER", ""} erases the "1" set
    // just before, and {"PATH", folder} replaces the whole PATH, fake zenity folder included.
    for (auto& [key, value] : extra_env) {
        if (value.empty()) {
            env.erase(key);
        } else {
            env[key] = value;
        }
    }
    // envp points into these strings, so env_text must stay alive until posix_spawn has returned.
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    // O_CLOEXEC keeps both ends out of the child; only the dup2 copy on its standard output
    // survives the exec, so the reader sees end of file once the child and anything holding that
    // output have exited.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    std::string program = binary.string();
    char* argv[] = {program.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // The thread owns the read end from here on and closes it itself.
    reader_ = std::thread([this, fd = pipe_fds[0]] { read_output(fd); });
    if (max_open_files) {
        // Limits survive the exec, and the program reads its limit when it accepts.
        rlimit limit{};
        // Only the soft limit is lowered; the hard limit is read first and written back unchanged.
        if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit) == 0) {
            limit.rlim_cur = *max_open_files;
            ::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr);
        }
    }
}

FolioProcess::~FolioProcess() {
    // Killed and reaped before the join, since the reader only ends once the pipe's writers are
    // gone.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait_exit(10s);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

// Partial reads pile up in pending until a line feed arrives. For example, reads of "Using po" and
// then "rt: 5\nab" push one line, "Using port: 5", and keep "ab"; text left without a line feed at
// end of file or on a read error becomes a last line.
void FolioProcess::read_output(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            lines_.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            changed_.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!pending.empty()) {
        lines_.push_back(pending);
    }
    changed_.notify_all();
}

// The answer is written with a trailing line feed for the fake zenity's cat; nullopt deletes the
// file, and a missing file is not an error.
void FolioProcess::set_dialog_answer(const std::optional<fs::path>& folder) {
    const auto file = root_ / "home" / "dialog_answer";
    if (folder) {
        write_file(file, folder->string() + "\n");
    } else {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

std::optional<std::string> FolioProcess::wait_for_line(std::string_view prefix,
                                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // The predicate scans every line on each wake, so a line that arrived before this call is
    // found too, and the earliest match is returned; a timeout leaves found empty.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : lines_) {
            if (line.starts_with(prefix)) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

int FolioProcess::port() {
    constexpr std::string_view prefix = "Using port: ";
    const auto line = wait_for_line(prefix);
    if (!line) {
        throw std::runtime_error("no port line; output:\n" + output());
    }
    // stoi parses the digits after the prefix, as "Using port: 8080" gives 8080, and throws when
    // none follow.
    return std::stoi(line->substr(prefix.size()));
}

std::optional<int> FolioProcess::wait_exit(std::chrono::milliseconds timeout) {
    // Once the child is reaped its code is kept, because waitpid could not report it again.
    if (exit_code_) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG with a 5 ms sleep polls; a zero timeout checks exactly once.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool FolioProcess::running() {
    // A false answer has reaped the child as a side effect.
    return !wait_exit(0ms).has_value();
}

std::vector<std::string> FolioProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Every line, the last included, is followed by a line feed.
std::string FolioProcess::output() {
    std::string text;
    for (const auto& line : lines()) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace folio::test
