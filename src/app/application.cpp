#include "app/application.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/app_paths.hpp"
#include "app/dialogs.hpp"
#include "app/instance.hpp"
#include "app/port.hpp"
#include "app/window.hpp"
#include "common/console.hpp"

namespace folio::app {
namespace {

// Listens on the first free port from 8000 on and prints "Using port: N", or the "Error: " line
// and then tries 8000 anyway. The line comes once the server listens, so whoever reads it can
// connect at once; a port taken between the probe and the listen (another program starting at
// the same moment) sends the search on to the next port. Zero when the server cannot listen.
int listen_on_free_port(Server& server) {
    constexpr int FIRST_PORT = 8000;
    constexpr int ATTEMPTS = 100;
    int next = FIRST_PORT;
    for (;;) {
        int port = 0;
        try {
            port = find_free_port(next, FIRST_PORT + ATTEMPTS - next);
        } catch (const NoFreePort&) {
            console_line("Error: " + no_free_port_message(FIRST_PORT, ATTEMPTS));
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

Application::Application(std::filesystem::path app_root, std::string token)
    : app_root_(std::move(app_root)), web_folder_(app_root_ / "web"), token_(std::move(token)),
      store_(store_observers()),
      server_(loop_,
              ServerOptions{
                  .token = token_,
                  .web_folder = web_folder_,
                  .preview_css = [this] { return stylesheets_.preview_css(); },
                  .project_root = [this] { return store_.work_dir(); },
                  .on_message =
                      [this](std::string_view message, Reply reply) {
                          return bridge_.handle(message, std::move(reply));
                      },
                  .on_close = [this](std::size_t still_open) { lifecycle_.on_close(still_open); },
              }),
      lifecycle_(Lifecycle::Hooks{
          .now = [] { return Lifecycle::Clock::now(); },
          .schedule = [this](auto delay, auto fn) { loop_.schedule(delay, std::move(fn)); },
          .project_open = [this] { return store_.project_open(); },
          .pages_connected = [this] { return server_.connection_count(); },
          .exit = [this] { exit_now(); },
      }),
      generation_(store_,
                  [this](const Json& progress) { notify_all("on_generate_progress", progress); }),
      dialogs_(
          store_, [] { return choose_folder(); }, choose_images,
          [this](const Json& progress) { notify_all("on_pick_progress", progress); }),
      secrets_(std::make_shared<ai::SecretStore>(ai::user_config_folder(), true)),
      publishing_(
          store_, [this](const Json& progress) { notify_all("on_publish_progress", progress); },
          [this] { return generation_.running(); }, secrets_,
          ai::user_config_folder() / "known_hosts"),
      ai_settings_(std::make_shared<ai::AiSettings>(
          ai::AiSettingsOptions{.config_folder = ai::user_config_folder(), .secrets = secrets_})),
      services_{
          .store = store_,
          .lifecycle = lifecycle_,
          .dialogs = dialogs_,
          .previews = previews_,
          .on_ai_finished = [this](const Json& record) { notify_all("on_ai_finished", record); },
          .generation = generation_,
          .publishing = publishing_,
          .ai_settings = ai_settings_,
          .app_root = app_root_,
          .show_in_browser =
              [](const std::filesystem::path& file) {
                  open_window({file_url(file), file});
              },
      } {
    register_operations(bridge_, services_);
}

int Application::run() {
    std::error_code error;
    std::filesystem::create_directories(web_folder_, error);
    if (error) {
        console_line("Cannot create " + web_folder_.string() + ": " + error.message());
    }

    // One instance per user: a second start shows the running one and leaves.
    auto instance = InstanceLock::try_acquire();
    if (!instance) {
        if (const auto running = InstanceLock::running_instance()) {
            // The running instance keeps its start page for its whole life.
            auto page = redirect_file_path(running->port);
            std::error_code missing;
            if (!std::filesystem::is_regular_file(page, missing)) {
                page.clear();
            }
            open_window({running->url, page});
            return 0;
        }
        console_line("Error: another Folio is starting or not answering; try again in a moment");
        return 1;
    }

    const int port = listen_on_free_port(server_);
    if (port == 0) {
        return 1;
    }

    instance->publish(port, token_);
    loop_.on_termination([this] { exit_now(); });
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/index.html?token=" + token_;
    // Whatever becomes of the window (no display, a browser that fails to start), the address
    // with its token is on the console right after the port.
    print_open_address(url);
    redirect_file_ = redirect_file_path(port);
    if (!write_redirect_file(redirect_file_, url)) {
        redirect_file_.clear();
    }
    open_window({url, redirect_file_, /*printed=*/true});

    loop_.run();
    return 0;
}

void Application::exit_now() {
    generation_.wait();
    publishing_.stop_and_wait();
    store_.lock_for_exit();
    if (!redirect_file_.empty()) {
        ::unlink(redirect_file_.c_str());
    }
    std::fflush(stdout);
    std::_Exit(0);
}

project::StoreObservers Application::store_observers() {
    project::StoreObservers observers = stylesheets_.observers();
    observers.changed = [this, preview = std::move(observers.changed)](std::uint64_t revision,
                                                                       const Json& document) {
        preview(revision, document);
        // Every page, this one's included, learns of the change: a page that did not make it
        // fetches the document again, and any page whose look changed fetches /preview.css.
        const Look look = Look::of(document);
        notify_all("on_project_changed",
                   {{"revision", revision}, {"theme", look.theme}, {"font", look.font}});
    };
    return observers;
}

void Application::notify_all(std::string_view method, const Json& record) {
    server_.send_to_all(Bridge::notification(method, Json::array({record})));
}

} // namespace folio::app
