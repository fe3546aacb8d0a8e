#pragma once

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace folio::test {

// Runs `body` in a child process and returns its exit code, or minus the signal that ended it.
// For calls that must never wait: a child still running after `guard_seconds` is ended by
// SIGALRM (-SIGALRM), so a call that blocks fails its test instead of hanging the whole run.
// The guard is far beyond any real duration: this measures no speed.
inline int run_in_child(const std::function<int()>& body, unsigned guard_seconds = 30) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1000;
    if (child == 0) {
        ::alarm(guard_seconds);
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1001;
    }
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace folio::test
