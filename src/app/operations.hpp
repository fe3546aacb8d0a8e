#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ai/settings.hpp"
#include "app/background_queue.hpp"
#include "app/bridge.hpp"
#include "app/dialog_task.hpp"
#include "app/generation_task.hpp"
#include "app/lifecycle.hpp"
#include "app/publish_task.hpp"
#include "project/store.hpp"

namespace folio::app {

// What the operations work on.
struct Services {
    project::Store& store;
    Lifecycle& lifecycle;
    // The folder dialog and the picture pickers, off the loop.
    DialogTask& dialogs;
    // The block previews, off the loop.
    BackgroundQueue& previews;
    // Sends `on_ai_finished` with one result record to every connected page. Any thread.
    std::function<void(const Json& record)> on_ai_finished;
    // Site generation in the background.
    GenerationTask& generation;
    // Publishing in the background.
    PublishTask& publishing;
    // The user's AI settings (provider, model, keys), shared with the AI threads.
    std::shared_ptr<ai::AiSettings> ai_settings;
    // The application folder: web/ and ai_spec.txt.
    std::filesystem::path app_root;
    // Shows a local file (the generated site's index.html) in the person's browser.
    std::function<void(const std::filesystem::path& file)> show_in_browser;
};

// Registers the front end's operations in the order of its contract, then the editor's extra
// ones (get_catalogues, get_project_state, save_project_revision, get_ai_settings,
// set_ai_settings, open_site, get_publish_target, set_publish_target, publish_site,
// trust_host_key, test_publish_target, list_project_folders, rename_project_folder,
// set_project_cover), each by name with its parameters and the one function
// that carries it out over `services`, which must outlive the bridge.
void register_operations(Bridge& bridge, Services& services);

} // namespace folio::app
