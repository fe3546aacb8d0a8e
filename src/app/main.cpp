// Folio's back end: starts the loopback server that the editor talks to, opens the editor's
// window and serves until the close lifecycle ends the program.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/access.hpp"
#include "app/app_paths.hpp"
#include "app/bridge.hpp"
#include "app/dialogs.hpp"
#include "app/event_loop.hpp"
#include "app/instance.hpp"
#include "app/lifecycle.hpp"
#include "app/operations.hpp"
#include "app/port.hpp"
#include "app/process.hpp"
#include "app/server.hpp"
#include "app/stylesheet_refresh.hpp"
#include "app/window.hpp"
#include "common/console.hpp"
#include "images/library.hpp"
#include "project/store.hpp"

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

// Listens on the first free port from 8000 on and prints "Using port: N", or the "Error: " line
// and then tries 8000 anyway. The line comes once the server listens, so whoever reads it can
// connect at once; a port taken between the probe and the listen (another program starting at
// the same moment) sends the search on to the next port. Zero when the server cannot listen.
int listen_on_free_port(app::Server& server) {
    constexpr int FIRST_PORT = 8000;
    constexpr int ATTEMPTS = 100;
    int next = FIRST_PORT;
    for (;;) {
        int port = 0;
        try {
            port = app::find_free_port(next, FIRST_PORT + ATTEMPTS - next);
        } catch (const app::NoFreePort&) {
            console_line("Error: " + app::no_free_port_message(FIRST_PORT, ATTEMPTS));
            break;
        }
        try {
            server.listen(port);
            console_line("Using port: " + std::to_string(port));
            return port;
        } catch (const std::system_error&) {
            next = port + 1;
        }
    }
    try {
        server.listen(FIRST_PORT);
        return FIRST_PORT;
    } catch (const std::system_error& e) {
        console_line("Error: cannot listen on 127.0.0.1:" + std::to_string(FIRST_PORT) + ": " +
                     e.code().message());
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    start_with_large_pages(argv);

    // A page that goes away mid-answer must not take the program with it.
    ::signal(SIGPIPE, SIG_IGN);

    // Picture work runs on several threads at once. glibc would give each thread an arena of its
    // own that keeps what it frees, and would raise its mmap threshold after the first large
    // buffer is freed, so that the decoded pictures of later requests stay in the heap after
    // they are freed. Two arenas and a fixed 1 MiB threshold (every picture buffer mapped and
    // unmapped on its own) keep a generation run's peak at about half, at no measurable cost.
    // glibc's own variables, when set, still decide (the benchmark compares with them).
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        ::mallopt(M_ARENA_MAX, 2);
    }
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
        ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    }

    // The image library first; without it the editor works, only without picture variants.
    const bool variants_available = images::start_image_library(argc > 0 ? argv[0] : "folio");

    const auto app_root = app::find_app_root();
    const auto web_folder = app_root / "web";

    app::EventLoop loop;
    // preview.css goes to the user's cache when the editor's folder is read-only (installed).
    app::StylesheetRefresh stylesheets(web_folder, app::user_cache_folder() / "folio");
    project::Store store(stylesheets.observers());
    // The window's start page, once written; it holds the token and goes with the program.
    std::filesystem::path redirect_file;
    // Every way out: the close lifecycle and a request to end (Ctrl+C, a log-out).
    // The generation run, once made; the exit waits for a run under way.
    app::GenerationTask* generating = nullptr;
    // The publishing run, once made; the exit lets its file in flight arrive, then stops it.
    app::PublishTask* publishing = nullptr;
    auto exit_now = [&store, &redirect_file, &generating, &publishing] {
        // A site being generated is finished first: the person asked for it.
        if (generating != nullptr) {
            generating->wait();
        }
        if (publishing != nullptr) {
            publishing->stop_and_wait();
        }
        // Taking the project lock lets a save of an AI edit in progress finish whole.
        store.lock_for_exit();
        if (!redirect_file.empty()) {
            ::unlink(redirect_file.c_str());
        }
        std::fflush(stdout);
        std::_Exit(0);
    };
    // The server, made after the lifecycle that it tells of every close.
    const app::Server* serving = nullptr;
    app::Lifecycle lifecycle(app::Lifecycle::Hooks{
        .now = [] { return app::Lifecycle::Clock::now(); },
        .schedule = [&loop](auto delay, auto fn) { loop.schedule(delay, std::move(fn)); },
        .project_open = [&store] { return store.project_open(); },
        .pages_connected =
            [&serving] { return serving ? serving->connection_count() : std::size_t{0}; },
        .exit = exit_now,
    });

    const std::string token = access_token();
    app::Bridge bridge;
    app::Server server(
        loop,
        app::ServerOptions{
            .token = token,
            .web_folder = web_folder,
            .preview_css = [&stylesheets] { return stylesheets.preview_css_path(); },
            .project_root = [&store] { return store.work_dir(); },
            .on_message =
                [&bridge](std::string_view message, app::Reply reply) {
                    return bridge.handle(message, std::move(reply));
                },
            .on_close = [&lifecycle](std::size_t still_open) { lifecycle.on_close(still_open); },
        });
    serving = &server;

    // Progress of a site generation, to every page.
    app::GenerationTask generation(store, [&server](const project::Json& progress) {
        server.send_to_all(
            app::Bridge::notification("on_generate_progress", project::Json::array({progress})));
    });
    generating = &generation;
    // The user's secrets (AI keys, publishing passwords), shared by both.
    const auto secrets = std::make_shared<ai::SecretStore>(ai::user_config_folder(), true);
    // Progress of publishing, to every page.
    app::PublishTask publish_task(
        store,
        [&server](const project::Json& progress) {
            server.send_to_all(
                app::Bridge::notification("on_publish_progress", project::Json::array({progress})));
        },
        [&generation] { return generation.running(); }, secrets,
        ai::user_config_folder() / "known_hosts");
    publishing = &publish_task;
    app::Services services{
        .store = store,
        .lifecycle = lifecycle,
        .choose_folder = [] { return app::choose_folder(); },
        .choose_images = app::choose_images,
        .on_ai_finished =
            [&server](const project::Json& record) {
                server.send_to_all(
                    app::Bridge::notification("on_ai_finished", project::Json::array({record})));
            },
        .variants_available = variants_available,
        .generation = generation,
        .publishing = publish_task,
        .secrets = secrets,
        .show_in_browser =
            [](const std::filesystem::path& file) {
                app::open_window({app::file_url(file), file});
            },
    };
    app::register_operations(bridge, services);

    std::error_code error;
    std::filesystem::create_directories(web_folder, error);
    if (error) {
        console_line("Cannot create " + web_folder.string() + ": " + error.message());
    }

    // One instance per user: a second start shows the running one and leaves.
    auto instance = app::InstanceLock::try_acquire();
    if (!instance) {
        if (const auto running = app::InstanceLock::running_instance()) {
            // The running instance keeps its start page for its whole life.
            auto page = app::redirect_file_path(running->port);
            std::error_code missing;
            if (!std::filesystem::is_regular_file(page, missing)) {
                page.clear();
            }
            app::open_window({running->url, page});
            return 0;
        }
        console_line("Error: another Folio is starting or not answering; try again in a moment");
        return 1;
    }

    const int port = listen_on_free_port(server);
    if (port == 0) {
        return 1;
    }

    instance->publish(port, token);
    loop.on_termination(exit_now);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/index.html?token=" + token;
    redirect_file = app::redirect_file_path(port);
    if (!app::write_redirect_file(redirect_file, url)) {
        redirect_file.clear();
    }
    app::open_window({url, redirect_file});

    loop.run();
    return 0;
}
