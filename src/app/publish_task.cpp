#include "app/publish_task.hpp"

#include <ctime>

#include "common/console.hpp"
#include "publish/remote.hpp"
#include "publish/target.hpp"
#include "site/generation_record.hpp"

namespace folio::app {

namespace fs = std::filesystem;

namespace {

Json refusal(const std::string& code, const std::string& message) {
    return {{"success", false}, {"code", code}, {"message", message}, {"skipped", Json::array()}};
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Opens the target's place for one run.
std::unique_ptr<publish::Remote> connect(const publish::Target& target) {
    if (target.kind == "folder") {
        return publish::open_folder_remote(target.remote_path);
    }
    throw publish::PublishError("unsupported_target",
                                "Publishing to " + target.kind +
                                    " servers is not available in this version yet; publish to a "
                                    "folder instead");
}

} // namespace

PublishTask::PublishTask(project::Store& store, Notify notify, Busy generating)
    : store_(store), notify_(std::move(notify)), generating_(std::move(generating)) {}

PublishTask::~PublishTask() {
    stop_and_wait();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PublishTask::start(bool dry_run, bool full, Respond respond) {
    fs::path root;
    Json document;
    {
        std::lock_guard project_lock(store_.mutex());
        root = store_.work_dir();
        if (root.empty()) {
            respond(refusal("no_folder", "No project folder is open"));
            return;
        }
        std::lock_guard lock(mutex_);
        if (running_) {
            respond(refusal("publishing_running", "A publishing run is already running"));
            return;
        }
        if (generating_ && generating_()) {
            respond(refusal("generation_running",
                            "The site is being generated: publish when it is done"));
            return;
        }
        // Compared with the generation's record on the run's thread: hashing a large document
        // has no place on the loop.
        document = store_.get_project_data();
        running_ = true;
        stop_ = false;
    }
    const auto target = publish::read_target(root);
    const auto problem =
        target ? publish::check_target(*target, root)
               : std::optional<publish::TargetProblem>(
                     {"no_target", "No place to publish to is set: choose a folder or a server"});
    if (problem) {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        finished_.notify_all();
        respond(refusal(problem->code, problem->message));
        return;
    }
    if (thread_.joinable()) {
        thread_.join(); // the previous run, which has already answered
    }
    thread_ = std::thread([this, root, target = *target, dry_run, full,
                           document = std::move(document), respond = std::move(respond)] {
        auto last_sent = std::chrono::steady_clock::time_point{};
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
        const bool stale =
            record && record->document_sha256 != site::document_fingerprint(document);
        publish::PublishOptions options{.dry_run = dry_run, .full = full, .stale = stale};
        Json answer = publish::publish_site(
            root, target, options, [&target] { return connect(target); }, {}, progress, &stop_);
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
                console_line(std::string("Cannot record the time of publishing: ") + e.what());
            }
        }
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        finished_.notify_all();
        respond(std::move(answer));
    });
}

bool PublishTask::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void PublishTask::stop_and_wait() {
    stop_ = true;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !running_; });
}

Json publish_target_state(const fs::path& root) {
    const auto target = root.empty() ? std::nullopt : publish::read_target(root);
    if (!target) {
        return {{"kind", nullptr}};
    }
    Json state = publish::target_to_json(*target);
    state["has_secret"] = false;
    return state;
}

Json set_publish_target(const fs::path& root, const Json& record, const Json& secret) {
    if (root.empty()) {
        return {
            {"success", false}, {"code", "no_folder"}, {"message", "No project folder is open"}};
    }
    if (!secret.is_null() &&
        !(secret.is_string() && secret.get_ref<const std::string&>().empty())) {
        return {{"success", false},
                {"code", "bad_target"},
                {"message", "Passwords are not kept in this version yet: publish to a folder"}};
    }
    if (record.is_null()) {
        publish::write_target(root, std::nullopt);
        return {{"success", true}};
    }
    publish::Target target;
    try {
        target = publish::target_from_json(record);
    } catch (const std::invalid_argument& e) {
        return {{"success", false}, {"code", "bad_target"}, {"message", e.what()}};
    }
    if (const auto problem = publish::check_target(target, root)) {
        return {{"success", false}, {"code", problem->code}, {"message", problem->message}};
    }
    // The time of the last publish belongs to the place published to.
    const auto stored = publish::read_target(root);
    target.last_published = stored && publish::target_id(*stored) == publish::target_id(target)
                                ? stored->last_published
                                : "";
    publish::write_target(root, target);
    return {{"success", true}};
}

} // namespace folio::app
