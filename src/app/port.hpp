#pragma once

#include <stdexcept>
#include <string>

namespace folio::app {

// No port of the range could be bound.
struct NoFreePort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first port from `start_port` to `start_port` + `max_attempts` - 1 that a fresh TCP socket
// without options can bind on 127.0.0.1; each probe socket is closed before the next step.
// Throws NoFreePort ("No free port found between START and START+MAX") when none can.
int find_free_port(int start_port = 8000, int max_attempts = 100);

// "No free port found between START and START+MAX".
std::string no_free_port_message(int start_port, int max_attempts);

} // namespace folio::app
