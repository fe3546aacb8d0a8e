#pragma once

#include <optional>
#include <string>

namespace folio::app {

// The per-user single-instance lock: a lock file (mode 0600) in $XDG_RUNTIME_DIR, else the
// user's cache folder, held with flock for the life of the process and holding the running
// instance's address (port and token) once published. A file left by a process that is gone
// holds no flock and is taken over.
class InstanceLock {
public:
    // Becomes the one instance; nothing when a live instance already holds the lock.
    static std::optional<InstanceLock> try_acquire();

    // The address ("http://127.0.0.1:PORT/index.html?token=...") published by the live
    // instance, waiting up to about two seconds for it to appear; nothing when there is none.
    static std::optional<std::string> running_instance_url();

    // Records our port and token for a later start to find.
    void publish(int port, const std::string& token);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd, std::string path);
    int fd_ = -1;
    std::string path_;
};

} // namespace folio::app
