/*
 * Runs publishing and connection tests one at a time on a background thread. claim takes the
 * single slot under the project lock and the task mutex, checks the stored target and joins the
 * previous thread. The new thread then does its work, calls release to clear running_ and wake
 * stop_and_wait, and hands its answer to respond. connect opens a folder or server remote, reading
 * the password from the secret store and keeping any host key the server refused for
 * trust_host_key. target_state and set_target read and change the target and its password apart
 * from any run.
 */
#include "app/publish_task.hpp"

#include <unistd.h>

#include <ctime>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "publish/remote.hpp"
#include "publish/target.hpp"
#include "site/generation_record.hpp"

namespace folio::app {

namespace fs = std::filesystem;

namespace {

// A refusal that started no run, so skipped nothing: `answer` with empty skipped lists.
Json refusal(Json answer) {
    answer["skipped"] = Json::array();
    answer["skipped_codes"] = Json::array();
    return answer;
}

Json refusal(const std::string& code, const std::string& message) {
    return refusal(Json{{"success", false}, {"code", code}, {"message", message}});
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

PublishTask::PublishTask(project::Store& store, Notify notify, Busy generating,
                         std::shared_ptr<ai::SecretStore> secrets, fs::path known_hosts)
    : store_(store), notify_(std::move(notify)), generating_(std::move(generating)),
      secrets_(std::move(secrets)), known_hosts_(std::move(known_hosts)) {}

std::unique_ptr<publish::Remote> PublishTask::connect(const publish::Target& target) {
    if (target.kind == "folder") {
        return publish::open_folder_remote(target.remote_path);
    }
    publish::ServerAccess access;
    try {
        // A missing password becomes an empty secret; only a store that cannot be read aborts, and
        // it does so as auth_failed.
        access.secret =
            secrets_->lookup(ai::PUBLISH_SECRET, publish::target_id(target)).value_or("");
    } catch (const std::exception& e) {
        throw publish::PublishError("auth_failed",
                                    std::string("The stored password cannot be read: ") + e.what());
    }
    access.known_hosts = known_hosts_;
    // The remote gets the same stop flag that stop_and_wait sets.
    access.stop = &stop_;
    // The mutex guards refused_key_ against trust_host_key reading it, and each refusal replaces
    // the one before.
    access.on_refused_key = [this](const std::string& name, const publish::HostKey& key) {
        std::lock_guard lock(mutex_);
        refused_key_.emplace(name, key);
    };
    return publish::open_server_remote(target, access);
}

PublishTask::~PublishTask() {
    // The join also waits for a thread that has released the slot but is still inside respond.
    stop_and_wait();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::optional<PublishTask::Claim> PublishTask::claim(const Respond& respond) {
    Claim claim;
    {
        // The project lock comes first, then the task mutex: the folder, the document and the slot
        // are all taken while both are held.
        const auto project_lock = store_.lock();
        claim.root = store_.work_dir();
        if (claim.root.empty()) {
            respond(refusal("no_folder", "No project folder is open"));
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        if (running_) {
            respond(refusal("publishing_running", "A publishing run is already running"));
            return std::nullopt;
        }
        // With no generating_ callback, a generation never blocks a run.
        if (generating_ && generating_()) {
            respond(refusal("generation_running",
                            "The site is being generated: publish when it is done"));
            return std::nullopt;
        }
        // Compared with the generation's record on the run's thread: hashing a large document
        // has no place on the loop.
        claim.document = store_.get_project_data();
        // From here the slot is held, so every later refusal must call release(); stop_ is cleared
        // so an earlier stop does not end this run.
        running_ = true;
        stop_ = false;
    }
    // The target is read and checked after both locks are dropped.
    const auto target = publish::read_target(claim.root);
    const auto problem =
        target ? publish::check_target(*target, claim.root)
               : std::optional<publish::TargetProblem>(
                     {"no_target", "No place to publish to is set: choose a folder or a server", "",
                      ""});
    if (problem) {
        release();
        respond(refusal(publish::problem_answer(*problem)));
        return std::nullopt;
    }
    claim.target = *target;
    // thread_ must not be joinable when it is reassigned, or std::terminate is called; the old run
    // has already released and has at most respond left to do.
    if (thread_.joinable()) {
        thread_.join(); // the previous run, which has already answered
    }
    return claim;
}

void PublishTask::release() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    // Notified after unlocking; stop_and_wait rechecks running_ under the mutex, so the wakeup
    // cannot be missed.
    finished_.notify_all();
}

void PublishTask::start(bool dry_run, bool full, Respond respond) {
    auto claimed = claim(respond);
    if (!claimed) {
        return;
    }
    auto& [root, target, document] = *claimed;
    // Everything the run needs is copied or moved into the thread, since claimed ends when start
    // returns.
    thread_ = std::thread([this, root = root, target = target, dry_run, full,
                           document = std::move(document), respond = std::move(respond)] {
        auto last_sent = std::chrono::steady_clock::time_point{};
        // Throttled to one record per PROGRESS_INTERVAL, but the last step always goes out;
        // last_sent starts at the epoch, so the first goes too. Steps at 0, 40 and 120 ms send the
        // first and the third.
        const auto progress = [&](const publish::PublishProgress& step) {
            const auto now = std::chrono::steady_clock::now();
            const bool last = step.done == step.total;
            if (!last && now - last_sent < PROGRESS_INTERVAL) {
                return;
            }
            last_sent = now;
            if (notify_) {
                notify_({{"done", step.done},
                         {"total", step.total},
                         {"stage", step.stage},
                         {"bytes", step.bytes}});
            }
        };
        const auto record = site::read_generation_record(root);
        // With no generation record, the site is not counted stale.
        const bool stale =
            record && record->document_sha256 != site::document_fingerprint(document);
        publish::PublishOptions options{.dry_run = dry_run, .full = full, .stale = stale};
        // The remote is opened through this lambda, on the run's thread, with the captured target.
        Json answer = publish::publish_site(
            root, target, options, [this, &target] { return connect(target); }, {}, progress,
            &stop_);
        if (!dry_run && answer.value("success", false)) {
            try {
                publish::Target published = target;
                published.last_published = utc_now();
                // Only when the target is still the one published to.
                if (const auto stored = publish::read_target(root);
                    stored && publish::target_id(*stored) == publish::target_id(target)) {
                    publish::write_target(root, published);
                }
            } catch (const std::exception& e) {
                // A failed write is only logged; the answer still reports the run's success.
                console_line(std::string("Cannot record the time of publishing: ") + e.what());
            }
        }
        // The slot is freed before respond, so a page can start another run as soon as the answer
        // arrives.
        release();
        respond(std::move(answer));
    });
}

void PublishTask::test(Respond respond) {
    auto claimed = claim(respond);
    if (!claimed) {
        return;
    }
    thread_ = std::thread([this, target = claimed->target, respond = std::move(respond)] {
        Json answer = {{"success", true}};
        try {
            const auto remote = connect(target);
            // A file of our own name, so that nothing of the person's is ever touched.
            const std::string name = ".folio-connection-test";
            // The local copy is named by process id so that two processes on one machine do not
            // write the same file.
            const fs::path local =
                fs::temp_directory_path() / ("folio-connection-test-" + std::to_string(::getpid()));
            write_file_atomic(local, "Folio\n");
            // The local file is removed however the upload ends, and the error goes on to the
            // handlers below.
            try {
                remote->put(local, name);
                remote->remove(name);
            } catch (...) {
                fs::remove(local);
                throw;
            }
            fs::remove(local);
        } catch (const publish::PublishError& e) {
            console_line(std::string("Connection test failed: ") + e.what());
            answer = publish::failure_answer(e);
        } catch (const std::exception& e) {
            console_line(std::string("Connection test failed: ") + e.what());
            answer = {{"success", false}, {"code", "transfer_failed"}, {"message", e.what()}};
        }
        release();
        respond(std::move(answer));
    });
}

Json PublishTask::trust_host_key(const std::string& wanted) {
    std::optional<std::pair<std::string, publish::HostKey>> refused;
    {
        std::lock_guard lock(mutex_);
        refused = refused_key_;
    }
    // Refuses when nothing was refused, or when the page names another key, such as one that a
    // newer refusal has replaced.
    if (!refused || publish::fingerprint(refused->second) != wanted) {
        return {{"success", false},
                {"message", "That is not the key the server showed: connect again to see it"}};
    }
    try {
        publish::KnownHosts(known_hosts_).trust(refused->first, refused->second);
    } catch (const std::exception& e) {
        console_line(std::string("Cannot store the trusted host key: ") + e.what());
        return {{"success", false}, {"message", e.what()}};
    }
    console_line("Trusted the host key " + wanted + " of " + refused->first);
    std::lock_guard lock(mutex_);
    // Cleared only if no newer refusal arrived meanwhile; a newer key stays for the page to
    // confirm.
    if (refused_key_ == refused) {
        refused_key_.reset();
    }
    return {{"success", true}};
}

bool PublishTask::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void PublishTask::stop_and_wait() {
    // Set before locking: the flag is atomic and the run reads it without the mutex. When no run
    // holds the slot, the wait returns at once.
    stop_ = true;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !running_; });
}

Json PublishTask::target_state(const fs::path& root) {
    // An empty root, meaning no folder is open, answers like an unset target.
    const auto target = root.empty() ? std::nullopt : publish::read_target(root);
    if (!target) {
        return {{"kind", nullptr}};
    }
    Json state = publish::target_to_json(*target);
    bool has_secret = false;
    // A secret store that cannot be read is only logged, and has_secret stays false.
    try {
        has_secret = secrets_->has(ai::PUBLISH_SECRET, publish::target_id(*target));
    } catch (const std::exception& e) {
        console_line(std::string("Cannot look up the publishing password: ") + e.what());
    }
    state["has_secret"] = has_secret;
    return state;
}

Json PublishTask::set_target(const fs::path& root, const Json& record, const Json& secret) {
    if (root.empty()) {
        return {
            {"success", false}, {"code", "no_folder"}, {"message", "No project folder is open"}};
    }
    if (!secret.is_null() && !secret.is_string()) {
        throw std::invalid_argument("secret must be text or null");
    }
    const auto stored = publish::read_target(root);
    // Removes the password kept under the stored target's id; does nothing when no target was
    // stored.
    const auto forget_stored_secret = [&] {
        if (stored) {
            secrets_->remove(ai::PUBLISH_SECRET, publish::target_id(*stored));
        }
    };
    // The password goes first, so a keyring failure leaves the target in place.
    if (record.is_null()) {
        try {
            forget_stored_secret();
        } catch (const std::exception& e) {
            return {{"success", false}, {"code", "secret_not_stored"}, {"message", e.what()}};
        }
        publish::write_target(root, std::nullopt);
        return {{"success", true}};
    }
    publish::Target target;
    try {
        target = publish::target_from_json(record);
    } catch (const publish::BadTargetRecord& e) {
        // A field of the wrong type becomes bad_target, naming that field.
        return publish::problem_answer({"bad_target", e.what(), "wrong_type", e.field});
    }
    if (const auto problem = publish::check_target(target, root)) {
        return publish::problem_answer(*problem);
    }
    const std::string id = publish::target_id(target);
    // Places are compared by target_id alone, so edits that keep the id also keep the time and the
    // password.
    const bool same_place = stored && publish::target_id(*stored) == id;
    // The time of the last publish belongs to the place published to.
    target.last_published = same_place ? stored->last_published : "";
    // The password first: when the keyring refuses it, nothing has changed. A password kept
    // for the place before follows the target to its new place.
    try {
        if (secret.is_string() && secret.get_ref<const std::string&>().empty()) {
            secrets_->remove(ai::PUBLISH_SECRET, id);
            if (!same_place) {
                forget_stored_secret();
            }
        } else if (secret.is_string()) {
            secrets_->store(ai::PUBLISH_SECRET, id, secret.get<std::string>());
            if (!same_place) {
                forget_stored_secret();
            }
        } else if (!same_place && stored) {
            const std::string old_id = publish::target_id(*stored);
            if (auto kept = secrets_->lookup(ai::PUBLISH_SECRET, old_id)) {
                secrets_->store(ai::PUBLISH_SECRET, id, *kept);
                secrets_->remove(ai::PUBLISH_SECRET, old_id);
            }
        }
    } catch (const std::exception& e) {
        console_line(std::string("Cannot store the publishing password: ") + e.what());
        return {{"success", false}, {"code", "secret_not_stored"}, {"message", e.what()}};
    }
    publish::write_target(root, target);
    return {{"success", true}};
}

} // namespace folio::app
