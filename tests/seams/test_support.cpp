/*
 * Helpers that the seam tests share for process and environment state. ScopedEnv changes one
 * environment variable and restores its earlier value when destroyed, so nested objects on the
 * same name unwind in reverse order. Fake programs are shell scripts that record their arguments
 * to a file; recorded_args reads that file back and wait_for_file polls for it, since a detached
 * start gives the test nothing else to wait on. child_processes counts this process's children
 * through /proc, so zombie checks need no wait call.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace folio::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The earlier value is copied into old_ before setenv or unsetenv runs, because either call
    // may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // Without an earlier value the variable is removed, not set to empty, so a variable that was
    // unset comes back unset.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps bytes such as \r and \0 unchanged; an existing file is truncated.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, which child_processes and the run
    // counts in the window tests rely on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_fake_program(const std::filesystem::path& dir, const std::string& name, int exit_code,
                        const std::string& extra) {
    // dir and name are written inside single quotes in the script, so they must not contain a
    // single quote. With no arguments the loop writes nothing, so the .args file exists but is
    // empty.
    const auto base = (dir / name).string();
    // Arguments are stored NUL-separated, so line feeds inside them survive; the file appears
    // whole through a rename, so a poller never reads it half-written.
    write_file(dir / name, "#!/bin/sh\n"
                           ": > '" +
                               base +
                               ".args.tmp'\n"
                               "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" +
                               base +
                               ".args.tmp'; done\n"
                               "/bin/mv '" +
                               base + ".args.tmp' '" + base +
                               ".args'\n"
                               "[ -f '" +
                               base + ".out' ] && /bin/cat '" + base + ".out'\n" + extra +
                               "\nexit " + std::to_string(exit_code) + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

std::optional<std::vector<std::string>> recorded_args(const std::filesystem::path& dir,
                                                      const std::string& name) {
    const auto file = dir / (name + ".args");
    if (!std::filesystem::exists(file)) {
        return std::nullopt;
    }
    std::vector<std::string> args;
    const std::string text = read_file(file);
    std::size_t start = 0;
    // Each argument ends in a NUL, so "a\0\0b\0" gives a, an empty string and b; an empty file
    // gives an empty vector, which differs from the nullopt returned when the program never ran.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    // Existence is checked before the deadline, so a file that is already there returns true even
    // with a zero limit; further checks come 20 ms apart.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int child_processes() {
    int children = 0;
    const auto me = std::to_string(::getpid());
    // Entries that are not processes, and processes gone before their stat file is read, read as
    // empty, contain no ')' and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto stat = read_file(entry.path() / "stat");
        // pid (comm) state ppid ...; comm may hold blanks, so read after its closing bracket.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // For example, "123 (a b) S 456 ..." leaves " S 456 ..." after the bracket, so state reads
        // S and ppid reads 456.
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me) {
            ++children;
        }
    }
    return children;
}

} // namespace folio::test
