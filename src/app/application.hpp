// The program as one object: its parts, built in the order they depend on each other, and the
// start-up that follows (one instance per user, the listening port, the window, the loop).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ai/secret_store.hpp"
#include "ai/settings.hpp"
#include "app/background_queue.hpp"
#include "app/bridge.hpp"
#include "app/dialog_task.hpp"
#include "app/event_loop.hpp"
#include "app/generation_task.hpp"
#include "app/lifecycle.hpp"
#include "app/operations.hpp"
#include "app/publish_task.hpp"
#include "app/server.hpp"
#include "app/stylesheet_refresh.hpp"
#include "project/store.hpp"

namespace folio::app {

class Application {
  public:
    // Builds every part and registers the operations; nothing is started, listened on or
    // opened yet. `app_root` holds web/ and ai_spec.txt; `token` is the access token.
    Application(std::filesystem::path app_root, std::string token);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Starts: when another instance runs, opens a window on it and returns 0 at once; otherwise
    // listens, opens the window and serves until the close lifecycle or a request to end exits
    // the process. Returns 1 when the program cannot serve.
    int run();

  private:
    // Every way out: the close lifecycle and a request to end (Ctrl+C, a log-out). A site being
    // generated is finished first (the person asked for it); a publishing run lets its file in
    // flight arrive; taking the project lock lets a save of an AI edit in progress finish whole.
    [[noreturn]] void exit_now();

    // The stylesheets' observers, and `on_project_changed` to every page after each change.
    project::StoreObservers store_observers();

    // Sends a notification with one record to every connected page. Any thread.
    void notify_all(std::string_view method, const Json& record);

    std::filesystem::path app_root_;
    std::filesystem::path web_folder_;
    std::string token_;
    EventLoop loop_;
    StylesheetRefresh stylesheets_;
    project::Store store_;
    Bridge bridge_;
    // Tells the lifecycle, made next, of every close: no page connects before run() listens.
    Server server_;
    Lifecycle lifecycle_;
    GenerationTask generation_;
    DialogTask dialogs_;
    BackgroundQueue previews_;
    // The user's secrets: AI keys and publishing passwords.
    std::shared_ptr<ai::SecretStore> secrets_;
    PublishTask publishing_;
    // Shared with the AI threads, which may outlive a call.
    std::shared_ptr<ai::AiSettings> ai_settings_;
    Services services_;
    // The window's start page, once written; it holds the token and goes with the program.
    std::filesystem::path redirect_file_;
};

} // namespace folio::app
