/*
 * One static mutex makes callers take turns, and the flush shows each line at once, even when
 * stdout is piped.
 */
#include "common/console.hpp"

#include <cstdio>
#include <mutex>

namespace folio {

void console_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace folio
