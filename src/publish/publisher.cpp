/*
 * Works out what one publishing run sends and removes, and carries it out. run takes the site file
 * set, asks prepare (by default file_to_send) for the local file behind each path, and hashes it.
 * It compares those size and digest pairs with the target's manifest to split the files into
 * sends, unchanged ones and removals. A dry run stops there and returns the plan. Otherwise it
 * connects, uploads, then deletes, rewriting the manifest after each file. publish_site wraps run,
 * turns exceptions into failure answers and adds the skipped files to whatever came back.
 */
#include "publish/publisher.hpp"

#include <algorithm>
#include <vector>

#include "common/console.hpp"
#include "common/sha256.hpp"
#include "publish/manifest.hpp"
#include "publish/site_files.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

// One file of the set as it will be sent.
struct Outgoing {
    // Project-relative name; also the remote path and the manifest key.
    std::string path;
    fs::path local;
    PublishedFile content;
    bool known = false; // the manifest has the path (with whatever content)
};

// The skipped files as "skipped": [[path, reason], ...] and their codes, in the same order, as
// "skipped_codes".
void add_skipped(Json& answer, const std::vector<Skipped>& skipped) {
    Json list = Json::array();
    Json codes = Json::array();
    for (const auto& [path, why] : skipped) {
        list.push_back(Json::array({path, why.reason}));
        codes.push_back(why.code);
    }
    answer["skipped"] = std::move(list);
    answer["skipped_codes"] = std::move(codes);
}

// Detail members are copied after the fixed ones, so a detail member named like one of them
// replaces it.
Json failure(const std::string& code, const std::string& message, const std::string& path = {},
             const Json& detail = Json::object()) {
    Json answer = {{"success", false}, {"code", code}, {"message", message}};
    if (!path.empty()) {
        answer["path"] = path;
    }
    for (const auto& [name, value] : detail.items()) {
        answer[name] = value;
    }
    return answer;
}

Json run(const fs::path& root, const Target& target, const PublishOptions& options,
         const ConnectFn& connect, const PrepareFn& prepare, const PublishProgressFn& progress,
         const std::atomic<bool>* stop, std::vector<Skipped>& skipped) {
    auto set = site_file_set(root);
    if (!set) {
        return failure("not_generated",
                       "The site has not been generated yet: generate it before publishing");
    }
    // skipped is the caller's vector, so files skipped before an exception still reach the answer
    // that publish_site builds.
    skipped = std::move(set->skipped);

    // Scan: the file to send for each path, its size and digest.
    std::vector<Outgoing> outgoing;
    const std::size_t total = set->files.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (progress) {
            progress({i, total, "scan", 0});
        }
        const std::string& path = set->files[i];
        // A refused file is not in outgoing, so if an earlier run published it, it ends up in
        // removals and is deleted from the target.
        const FileToSend prepared = prepare ? prepare(root, path) : file_to_send(root, path);
        if (prepared.local.empty()) {
            console_line("Not published: " + path + " (" + prepared.reason + ")");
            skipped.push_back({path, {prepared.code, prepared.reason}});
            continue;
        }
        try {
            // A file that cannot be hashed is skipped with code "unreadable" rather than failing
            // the whole run.
            const FileDigest digest = sha256_file(prepared.local);
            outgoing.push_back({path, prepared.local, {digest.size, digest.sha256}, false});
        } catch (const std::exception& e) {
            console_line(std::string("Not published: ") + e.what());
            skipped.push_back({path, {"unreadable", "cannot be read"}});
        }
    }
    if (progress) {
        progress({total, total, "scan", 0});
    }

    const std::string id = target_id(target);
    std::string leftover;
    Manifest manifest = read_manifest(root, id, &leftover);
    std::vector<const Outgoing*> sends;
    std::size_t unchanged = 0;
    for (auto& file : outgoing) {
        const auto known = manifest.find(file.path);
        file.known = known != manifest.end();
        // A file is unchanged only when its size and SHA-256 both equal the manifest's;
        // options.full sends known files again anyway.
        if (file.known && known->second == file.content && !options.full) {
            ++unchanged;
        } else {
            sends.push_back(&file);
        }
    }
    std::vector<std::string> removals;
    {
        std::vector<std::string> kept;
        for (const auto& file : outgoing) {
            kept.push_back(file.path);
        }
        std::sort(kept.begin(), kept.end());
        for (const auto& [path, content] : manifest) {
            // binary_search needs kept sorted, hence the sort above; each manifest path not among
            // the files to send is removed.
            if (!std::binary_search(kept.begin(), kept.end(), path)) {
                removals.push_back(path);
            }
        }
    }

    if (!options.dry_run) {
        // Passed set->files rather than outgoing, so copies of files refused this time are kept;
        // remove_unused_copies needs the list sorted.
        std::vector<std::string> kept = set->files;
        std::sort(kept.begin(), kept.end());
        remove_unused_copies(root, kept);
    }

    // A dry run neither connects nor removes local copies; each send is listed under "replace"
    // when the manifest knows its path, else "upload".
    if (options.dry_run) {
        Json upload = Json::array();
        Json replace = Json::array();
        for (const Outgoing* file : sends) {
            (file->known ? replace : upload)
                .push_back(Json::array({file->path, file->content.size}));
        }
        Json remove = Json::array();
        for (const auto& path : removals) {
            remove.push_back(path);
        }
        return {{"success", true},
                {"upload", std::move(upload)},
                {"replace", std::move(replace)},
                {"delete", std::move(remove)},
                {"unchanged", unchanged}};
    }

    std::unique_ptr<Remote> remote = connect();
    // A run cut off mid-upload left its temporary file behind.
    if (!leftover.empty()) {
        remote->remove(leftover);
        write_manifest(root, id, manifest);
    }
    // The manifest names each upload's temporary file before it is sent, so that a cut-off run
    // leaves nothing the next one does not know of.
    const auto in_flight_after = [&](std::size_t i) {
        return i + 1 < sends.size() ? part_path(sends[i + 1]->path) : std::string();
    };
    if (!sends.empty()) {
        // Records the first upload's temporary name before anything is put.
        write_manifest(root, id, manifest, part_path(sends[0]->path));
    }
    std::size_t uploaded = 0;
    std::size_t replaced = 0;
    std::size_t deleted = 0;
    std::uint64_t bytes = 0;
    const auto stopped = [&] {
        return stop != nullptr && stop->load()
                   ? std::optional<Json>(failure("stopped", "Publishing was stopped"))
                   : std::nullopt;
    };
    for (std::size_t i = 0; i < sends.size(); ++i) {
        if (progress) {
            progress({i, sends.size(), "upload", bytes});
        }
        // Checked before each file, so a stop never cuts a put short here; everything already sent
        // is in the manifest.
        if (auto answer = stopped()) {
            return *answer;
        }
        const Outgoing& file = *sends[i];
        remote->put(file.local, file.path);
        bytes += file.content.size;
        (file.known ? replaced : uploaded) += 1;
        // The manifest changes only after put returns; if put throws, the entry stays as it was
        // and the next run sends the file again.
        manifest[file.path] = file.content;
        write_manifest(root, id, manifest, in_flight_after(i));
    }
    if (progress) {
        progress({sends.size(), sends.size(), "upload", bytes});
    }
    for (std::size_t i = 0; i < removals.size(); ++i) {
        if (progress) {
            progress({i, removals.size(), "delete", bytes});
        }
        if (auto answer = stopped()) {
            return *answer;
        }
        // Deletions run only after every upload has succeeded.
        remote->remove(removals[i]);
        ++deleted;
        manifest.erase(removals[i]);
        // Rewritten after each deletion, so a stopped or failed run does not try to remove that
        // path again.
        write_manifest(root, id, manifest);
    }
    if (progress) {
        progress({removals.size(), removals.size(), "delete", bytes});
    }
    return {{"success", true},    {"uploaded", uploaded},   {"replaced", replaced},
            {"deleted", deleted}, {"unchanged", unchanged}, {"bytes", bytes}};
}

} // namespace

Json failure_answer(const PublishError& error) {
    return failure(error.code, error.what(), error.path, error.detail);
}

Json publish_site(const fs::path& root, const Target& target, const PublishOptions& options,
                  const ConnectFn& connect, const PrepareFn& prepare,
                  const PublishProgressFn& progress, const std::atomic<bool>* stop) {
    std::vector<Skipped> skipped;
    Json answer;
    try {
        answer = run(root, target, options, connect, prepare, progress, stop, skipped);
    } catch (const PublishError& e) {
        console_line(std::string("Publishing failed: ") + e.what());
        // PublishError keeps its own code, path and detail; any other exception becomes
        // "transfer_failed".
        answer = failure_answer(e);
    } catch (const std::exception& e) {
        console_line(std::string("Publishing failed: ") + e.what());
        answer = failure("transfer_failed", e.what());
    }
    // Added to every answer, failures included.
    add_skipped(answer, skipped);
    if (options.stale) {
        answer["stale"] = true;
    }
    return answer;
}

} // namespace folio::publish
