#include "app/process.hpp"

#include "common/descriptor.hpp"
#include "common/home_folder.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace folio::app {
namespace {

// The search list execvp uses when PATH is unset.
constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// posix_spawn's two attribute objects, released on every path out.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
};

// Starts the program with standard input and error on /dev/null and standard output on
// `stdout_fd` (/dev/null when negative). posix_spawn, unlike fork, is safe while the AI threads
// run. The child gets only descriptors 0-2: the listening socket or the instance lock must never
// live on in a browser that outlives us. Signal dispositions and the mask are reset, since a
// server may ignore SIGPIPE and the child should not inherit that.
std::optional<pid_t> start(const std::vector<std::string>& argv, int stdout_fd, bool own_session) {
    if (argv.empty()) {
        return std::nullopt;
    }
    const auto path = find_on_path(argv.front());
    if (!path) {
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    SpawnSetup s;
    // The dup comes first: with our own standard streams closed the pipe may sit on 0 or 2.
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&s.actions, stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);

    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&s.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&s.attr, flags);

    pid_t pid = -1;
    if (posix_spawn(&pid, path->c_str(), &s.actions, &s.attr, args.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return exit_code_of(status);
}

// Waits for this one child on a thread of its own. Waiting for a given pid leaves every other
// child alone, so run_and_capture's own waits are unaffected.
void reap_later(pid_t pid) {
    try {
        std::thread([pid] { wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until we exit, which harms nothing else.
    }
}

} // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p{name};
        return is_executable_file(p) ? std::optional{p} : std::nullopt;
    }
    const char* env = std::getenv("PATH");
    std::string_view dirs = env != nullptr ? std::string_view{env} : DEFAULT_PATH;
    while (true) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            auto candidate = std::filesystem::path{dir} / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        dirs.remove_prefix(colon + 1);
    }
}

std::optional<ProcessResult> run_and_capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const auto pid = start(argv, fds[1], false);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::nullopt;
    }
    ProcessResult result;
    // A failed read ends the output there; the exit status still tells how the program ended.
    result.out = read_to_end(fds[0]).text;
    ::close(fds[0]);
    result.exit_code = wait_for(*pid);
    return result;
}

bool spawn_detached(const std::vector<std::string>& argv) {
    const auto pid = start(argv, -1, true);
    if (!pid) {
        return false;
    }
    reap_later(*pid);
    return true;
}

DetachedStart spawn_detached_and_wait(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit) {
    DetachedStart result;
    const auto pid = start(argv, -1, true);
    if (!pid) {
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            result.exit_code = exit_code_of(status);
            return result;
        }
        if (done < 0 && errno != EINTR) {
            return result; // someone else reaped it; nothing more to learn
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            reap_later(*pid);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::filesystem::path user_cache_folder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return cache;
    }
    return home_folder(HomeFallback::root_folder) / ".cache";
}

} // namespace folio::app
