/*
 * Runs each dialog operation on a worker thread so the caller returns at once. A mutex-guarded
 * busy flag admits one operation at a time, and the single thread object is joined before it is
 * reused. The work's result or exception reaches `respond` only after the flag is cleared. Picture
 * pickers report each step through `progress`, which forwards it to `notify_`.
 */
#include "app/dialog_task.hpp"

#include "common/coded_error.hpp"

#include <exception>
#include <stdexcept>

namespace folio::app {

DialogTask::DialogTask(project::Store& store, project::FolderChooser choose_folder,
                       images::ImageChooser choose_images, Notify notify)
    : store_(store), choose_folder_(std::move(choose_folder)),
      choose_images_(std::move(choose_images)), notify_(std::move(notify)) {}

// Blocks until a running dialog has answered, because the thread captures `this`.
DialogTask::~DialogTask() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DialogTask::select_working_directory(Respond respond) {
    start([this] { return Json(store_.select_working_directory(choose_folder_)); },
          std::move(respond));
}

void DialogTask::pick_image(Respond respond) {
    start([this] { return images::pick_image(store_, choose_images_, progress()); },
          std::move(respond));
}

void DialogTask::pick_images_multiselect(Respond respond) {
    start([this] { return images::pick_images_multiselect(store_, choose_images_, progress()); },
          std::move(respond));
}

// The returned callback captures `this`, so it is valid only while this task lives, as on its
// worker thread. An empty `notify_` drops progress silently.
images::PickProgress DialogTask::progress() {
    return [this](std::size_t done, std::size_t total, const std::string& path) {
        if (notify_) {
            notify_({{"done", done}, {"total", total}, {"path", path}});
        }
    };
}

// A refused call throws before the worker thread is touched, so the operation under way keeps
// running undisturbed.
void DialogTask::start(std::function<Json()> work, Respond respond) {
    {
        std::lock_guard lock(mutex_);
        if (busy_) {
            throw CodedError("dialog_open", DIALOG_OPEN);
        }
        busy_ = true;
    }
    if (thread_.joinable()) {
        thread_.join(); // the previous one, which has already answered
    }
    thread_ = std::thread([this, work = std::move(work), respond = std::move(respond)] {
        Json result;
        std::exception_ptr failure;
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            // Free before the answer goes: a page may open the next dialog as soon as it has it.
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        if (failure) {
            respond.fail(std::move(failure));
        } else {
            respond(std::move(result));
        }
    });
}

} // namespace folio::app
