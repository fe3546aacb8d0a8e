#include "images/library.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <vips/vips.h>

#include "common/console.hpp"

namespace folio::images {

namespace {
std::atomic<bool> available{false};
std::once_flag started;
} // namespace

bool start_image_library(const char* program_name) {
    std::call_once(started, [program_name] {
        if (VIPS_INIT(program_name != nullptr ? program_name : "folio") != 0) {
            std::string message = vips_error_buffer();
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            vips_error_clear();
            console_line("");
            console_line(message);
            console_line("");
            return;
        }
        // Every picture is opened once per request from its own descriptor, so the operation
        // cache would only hold decoded pixels alive for the life of the program.
        vips_cache_set_max(0);
        // Our own threads already keep every core busy: the widths of one picture are made side
        // by side, and a generation run works on several pictures at once. A libvips worker pool
        // under each of those only multiplies threads, task switches and memory. The variable
        // VIPS_CONCURRENCY, when set, still decides.
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
            vips_concurrency_set(1);
        }
        available = true;
    });
    return available;
}

bool image_library_available() {
    return available;
}

} // namespace folio::images
