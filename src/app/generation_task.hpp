// Site generation in the background: one run at a time, on a thread of its own, from a copy of
// the document, so the editor keeps answering while the site is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/bridge.hpp"
#include "project/store.hpp"

namespace folio::app {

class GenerationTask {
  public:
    // Sends one `on_generate_progress` record to every connected page. Any thread.
    using Notify = std::function<void(const Json& progress)>;

    GenerationTask(project::Store& store, Notify notify);
    // Waits for a run under way.
    ~GenerationTask();
    GenerationTask(const GenerationTask&) = delete;
    GenerationTask& operator=(const GenerationTask&) = delete;

    // Starts a run and returns at once; `respond` gets the run's message when it ends (on the
    // run's thread). Answers at once, starting nothing, "Error: No project folder is open" when
    // no folder is open and "Error: A generation is already running" while a run is under way.
    // Every call ends with the progress record {"stage": "done", "code": ...}, sent just before
    // the answer: "generated" or the code of the failure (site::GenerationOutcome), to every
    // page; or "no_folder" and "generation_running" for the two refusals, to the caller only.
    // The document and the folder are copied under the project lock, which the run then leaves
    // free: edits and AI merges made meanwhile go into the next run.
    void start(Respond respond);

    // Answers `message` without starting a run, after the progress record "done" with `code`,
    // which goes to the caller only.
    void refuse(const Respond& respond, std::string message, const std::string& code);

    // Whether a run is under way. Any thread.
    bool running() const;

    // Blocks until no run is under way (the program's exit lets a run finish).
    void wait();

    // The least time between two progress notifications; the last one of a run always goes.
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

  private:
    static Json done_record(const std::string& code);
    void notify_done(const std::string& code);

    project::Store& store_;
    Notify notify_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace folio::app
