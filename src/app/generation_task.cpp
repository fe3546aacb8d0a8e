/*
 * Runs site generation on one worker thread. start checks for an open folder and for a run under
 * way while holding the store's lock and then this task's mutex, copies the folder and document,
 * and passes those copies to the thread. The thread throttles progress, gives freed memory back,
 * clears `running_` and wakes `finished_`, sends the final "done" record, and only then answers.
 * wait and the destructor block on `finished_` until no run is active.
 */
#include "app/generation_task.hpp"

#include <malloc.h>

#include "site/generation.hpp"

namespace folio::app {

GenerationTask::GenerationTask(project::Store& store, Notify notify)
    : store_(store), notify_(std::move(notify)) {}

// Waits on the condition variable first, then joins, so the thread has finished before its
// captured `this` goes away.
GenerationTask::~GenerationTask() {
    wait();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void GenerationTask::start(Respond respond) {
    std::filesystem::path root;
    Json document;
    {
        const auto project_lock = store_.lock();
        root = store_.work_dir();
        if (root.empty()) {
            refuse(respond, "Error: No project folder is open", "no_folder");
            return;
        }
        // Lock order is the store's lock, then `mutex_`; taking them the other way elsewhere could
        // deadlock.
        std::lock_guard lock(mutex_);
        if (running_) {
            refuse(respond, "Error: A generation is already running", "generation_running");
            return;
        }
        document = store_.get_project_data();
        running_ = true;
    }
    if (thread_.joinable()) {
        thread_.join(); // the previous run, which has already answered
    }
    thread_ = std::thread([this, root = std::move(root), document = std::move(document),
                           respond = std::move(respond)] {
        auto last_sent = std::chrono::steady_clock::time_point{};
        // Captured by reference; it is used only inside run_generation on this same thread.
        const auto progress = [&](const site::Progress& step) {
            const auto now = std::chrono::steady_clock::now();
            // The final sitemap step always goes out. Other steps are dropped within 100 ms of the
            // last one sent, so a step 30 ms after the previous one is skipped.
            const bool last = step.stage == "sitemap" && step.done == step.total;
            if (!last && now - last_sent < PROGRESS_INTERVAL) {
                return;
            }
            last_sent = now;
            if (notify_) {
                notify_({{"done", step.done}, {"total", step.total}, {"stage", step.stage}});
            }
        };
        site::GenerationOutcome outcome = site::run_generation(root, document, progress);
        // A run's pictures leave hundreds of megabytes freed but held by the allocator; the
        // editor, idle again, gives them back.
        ::malloc_trim(0);
        {
            // `running_` is cleared under the mutex before notify_all, so `wait`'s predicate sees
            // it.
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        finished_.notify_all();
        // The "done" record precedes the answer, so a page watching progress sees the end first.
        notify_done(outcome.code);
        respond(std::move(outcome.message));
    });
}

void GenerationTask::refuse(const Respond& respond, std::string message, const std::string& code) {
    // Only the caller: a page that watches a run must not take this for the run's end.
    respond.notify("on_generate_progress", done_record(code));
    respond(std::move(message));
}

// For example, a refusal gives {"done":1,"total":1,"stage":"done","code":"no_folder"}.
Json GenerationTask::done_record(const std::string& code) {
    return {{"done", 1}, {"total", 1}, {"stage", "done"}, {"code", code}};
}

void GenerationTask::notify_done(const std::string& code) {
    if (notify_) {
        notify_(done_record(code));
    }
}

bool GenerationTask::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void GenerationTask::wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !running_; });
}

} // namespace folio::app
