// Publishing in the background: one run at a time, on a thread of its own, so the editor keeps
// answering while the site goes online.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/secret_store.hpp"
#include "app/bridge.hpp"
#include "project/store.hpp"
#include "publish/known_hosts.hpp"
#include "publish/publisher.hpp"

namespace folio::app {

class PublishTask {
  public:
    // Sends one `on_publish_progress` record to every connected page. Any thread.
    using Notify = std::function<void(const Json& progress)>;
    // Whether a site generation is under way (a publish then waits for it to end).
    using Busy = std::function<bool()>;

    // Passwords are kept in `secrets`, the SSH servers the person trusts in `known_hosts`.
    PublishTask(project::Store& store, Notify notify, Busy generating,
                std::shared_ptr<ai::SecretStore> secrets, std::filesystem::path known_hosts);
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

    // test_publish_target: connects to the target as a run would (checking the host key), puts
    // a small file and removes it, in the background like a run. {"success": true}, or the
    // failures of a run.
    void test(Respond respond);

    // trust_host_key: trusts the SFTP host key that the last connection refused, when
    // `fingerprint` is its fingerprint, replacing any other key known for that server.
    Json trust_host_key(const std::string& fingerprint);

    // The answer of get_publish_target for the folder `root`: the target record without
    // secrets, with "has_secret" and "last_published" (ISO 8601 or null); {"kind": null} when
    // none is set.
    Json target_state(const std::filesystem::path& root);

    // set_publish_target: stores `record` as the target of `root` and `secret` (null keeps the
    // stored one, "" deletes it) as its password ({"success": true}), or answers
    // {"success": false, "code", "message"} changing nothing for a record that cannot be used or
    // a secret that cannot be stored. A null record removes the target and its secret.
    Json set_target(const std::filesystem::path& root, const Json& record, const Json& secret);

    // Whether a run is under way. Any thread.
    bool running() const;

    // Ends a run under way after the file in flight (the program's exit), and waits for it.
    void stop_and_wait();

    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

  private:
    // Claims the one run slot for the open folder, or answers a refusal and returns nothing.
    struct Claim {
        std::filesystem::path root;
        publish::Target target;
        Json document;
    };
    std::optional<Claim> claim(const Respond& respond);
    void release();
    // Opens the target's place for one run.
    std::unique_ptr<publish::Remote> connect(const publish::Target& target);

    project::Store& store_;
    Notify notify_;
    Busy generating_;
    std::shared_ptr<ai::SecretStore> secrets_;
    std::filesystem::path known_hosts_;
    // The host key that the last connection refused, and the server's name.
    std::optional<std::pair<std::string, publish::HostKey>> refused_key_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace folio::app
