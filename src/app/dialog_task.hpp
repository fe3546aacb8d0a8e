// The operations that show a dialog, run off the loop: the folder dialog and the picture pickers
// with the variants of what was picked. One at a time; the editor keeps answering meanwhile.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/bridge.hpp"
#include "images/pickers.hpp"
#include "project/store.hpp"

namespace folio::app {

// The message of a dialog operation called while another one's dialog or pictures are under way.
inline constexpr const char* DIALOG_OPEN = "A dialog is already open";

class DialogTask {
  public:
    // Sends one `on_pick_progress` record ({"done", "total", "path"}) to every page. Any thread.
    using Notify = std::function<void(const Json& progress)>;

    DialogTask(project::Store& store, project::FolderChooser choose_folder,
               images::ImageChooser choose_images, Notify notify);
    // Waits for the dialog under way.
    ~DialogTask();
    DialogTask(const DialogTask&) = delete;
    DialogTask& operator=(const DialogTask&) = delete;

    // select_working_directory, pick_image and pick_images_multiselect: each returns at once and
    // answers through `respond` what the operation answers (or its failure) when the dialog has
    // closed and, for pictures, every variant is made. Throws CodedError "dialog_open"
    // (DIALOG_OPEN), starting nothing, while another of them is under way.
    void select_working_directory(Respond respond);
    void pick_image(Respond respond);
    void pick_images_multiselect(Respond respond);

  private:
    void start(std::function<Json()> work, Respond respond);
    images::PickProgress progress();

    project::Store& store_;
    project::FolderChooser choose_folder_;
    images::ImageChooser choose_images_;
    Notify notify_;
    std::mutex mutex_;
    bool busy_ = false;
    std::thread thread_;
};

} // namespace folio::app
