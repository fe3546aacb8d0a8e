// Folio's back end: starts the loopback server that the editor talks to, opens the editor's
// window and serves until the close lifecycle ends the program.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/access.hpp"
#include "app/app_paths.hpp"
#include "app/application.hpp"
#include "images/library.hpp"

namespace {

using namespace folio;

std::string access_token() {
    if (const char* fixed = std::getenv("FOLIO_TOKEN"); fixed != nullptr && *fixed != '\0') {
        return fixed;
    }
    return app::make_token();
}

// Large buffers (decoded pictures, the JPEG encoder's coefficient buffers, encoded files) are
// mapped afresh for each picture, and on virtual machines every 4 KB page costs a fault of
// several microseconds when first written: a twelfth of a generation run's processor time.
// glibc's `hugetlb` tunable gives those mappings 2 MB pages where the system allows them
// (measured: cold generation 12.2 s -> 10.5 s, peak 313 -> 275 MB). glibc reads its tunables only
// when a program starts, so the program starts itself once more with the setting. A
// GLIBC_TUNABLES already set (by the user, or by this first start) is left as it is; if the
// new start fails the program goes on with the default pages.
void start_with_large_pages(char** argv) {
    if (std::getenv("GLIBC_TUNABLES") != nullptr) {
        return;
    }
    // By the program's own path, so that its process keeps its name.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return;
    }
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
    ::execv(self.c_str(), argv);
    ::unsetenv("GLIBC_TUNABLES");
}

// Picture work runs on several threads at once. glibc would give each thread an arena of its
// own that keeps what it frees, and would raise its mmap threshold after the first large buffer
// is freed, so that the decoded pictures of later requests stay in the heap after they are
// freed. Two arenas and a fixed 1 MiB threshold (every picture buffer mapped and unmapped on its
// own) keep a generation run's peak at about half, at no measurable cost. glibc's own
// variables, when set, still decide (the benchmark compares with them).
void keep_picture_buffers_out_of_the_heap() {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        ::mallopt(M_ARENA_MAX, 2);
    }
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    }
}

} // namespace

int main(int argc, char** argv) {
    start_with_large_pages(argv);
    // A page that goes away mid-answer must not take the program with it.
    ::signal(SIGPIPE, SIG_IGN);
    keep_picture_buffers_out_of_the_heap();

    // The image library first; without it the editor works, only without picture variants.
    images::start_image_library(argc > 0 ? argv[0] : "folio");

    app::Application application(app::find_app_root(), access_token());
    return application.run();
}
