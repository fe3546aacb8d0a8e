// Publishing in the background: one run at a time, on a thread of its own, so the editor keeps
// answering while the site goes online.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/bridge.hpp"
#include "project/store.hpp"
#include "publish/publisher.hpp"

namespace folio::app {

class PublishTask {
  public:
    // Sends one `on_publish_progress` record to every connected page. Any thread.
    using Notify = std::function<void(const Json& progress)>;
    // Whether a site generation is under way (a publish then waits for it to end).
    using Busy = std::function<bool()>;

    PublishTask(project::Store& store, Notify notify, Busy generating);
    // Stops a run under way after its file in flight, and waits for it.
    ~PublishTask();
    PublishTask(const PublishTask&) = delete;
    PublishTask& operator=(const PublishTask&) = delete;

    // Starts a run of publish::publish_site for the open folder's target and returns at once;
    // `respond` gets its answer when it ends (on the run's thread). Answers at once, starting
    // nothing, {"success": false, "code", "message", "skipped": []} with code "no_folder" (no
    // folder open), "publishing_running" (a run is under way), "generation_running", "no_target"
    // (none set) or "bad_target" (the stored target cannot be used). The answer carries
    // "stale": true when the document changed since the site was last generated.
    void start(bool dry_run, bool full, Respond respond);

    // Whether a run is under way. Any thread.
    bool running() const;

    // Ends a run under way after the file in flight (the program's exit), and waits for it.
    void stop_and_wait();

    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

  private:
    project::Store& store_;
    Notify notify_;
    Busy generating_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The answer of get_publish_target for the folder `root`: the target record without secrets,
// with "has_secret" and "last_published" (ISO 8601 or null); {"kind": null} when none is set.
Json publish_target_state(const std::filesystem::path& root);

// set_publish_target: stores `record` as the target of `root` ({"success": true}), or answers
// {"success": false, "code", "message"} changing nothing for a record that cannot be used. A
// null record removes the target.
Json set_publish_target(const std::filesystem::path& root, const Json& record, const Json& secret);

} // namespace folio::app
