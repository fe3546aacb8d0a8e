#pragma once

#include <optional>
#include <string>

#include "common/descriptor.hpp"

namespace folio::app {

// The per-user single-instance lock: the file folio.lock (mode 0600) in $XDG_RUNTIME_DIR, else
// in the folder folio of the user's cache folder, held with flock for the life of the process
// and holding the running instance's address ("PORT TOKEN" and a line feed) once published. A
// file left by a process that is gone holds no flock and is taken over. The descriptor is
// close-on-exec and never reaches a child, so a browser we start cannot keep the lock alive.
class InstanceLock {
  public:
    // Becomes the one instance, clearing any address a gone instance left; nothing when a live
    // instance already holds the lock. When no lock file can be made (an unwritable folder, a
    // file owned by someone else) prints a line and returns a lock that holds nothing, so the
    // program still runs, just without the single-instance guarantee.
    static std::optional<InstanceLock> try_acquire();

    struct Running {
        int port = 0;
        std::string url; // "http://127.0.0.1:PORT/index.html?token=..."
    };

    // The port and address published by the live instance, waiting up to about two seconds for
    // them to appear; nothing when there is none (no file, no live holder, or a holder that
    // publishes nothing in time).
    static std::optional<Running> running_instance();

    // Records our port and token for a later start to find. REQUIRES: the token holds no line
    // feed (throws std::invalid_argument otherwise).
    void publish(int port, const std::string& token);

    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    // Clears the published address and releases the lock. The file stays: removing it would
    // let a starting process lock a file that is about to vanish while another makes a new one.
    ~InstanceLock();

  private:
    explicit InstanceLock(UniqueFd fd, std::string path);
    UniqueFd fd_;
    std::string path_;
};

} // namespace folio::app
