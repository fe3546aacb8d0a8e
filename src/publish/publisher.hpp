// One publishing run: the site file set of the last generation, compared with the target's
// manifest, sent whole file by whole file in an order that never shows a visitor a page whose
// pictures are missing, and the files that earlier runs published and the site no longer has
// removed last. Files that Folio did not publish are never removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "project/document.hpp"
#include "publish/private_metadata.hpp"
#include "publish/remote.hpp"
#include "publish/target.hpp"

namespace folio::publish {

using project::Json;

struct PublishOptions {
    bool dry_run = false; // say what would be sent, connecting to nothing
    bool full = false;    // send every file again (a server that was wiped)
    bool stale = false;   // the document changed since the last generation: answers say so
};

// How far a run has come: `done` of `total` in `stage` ("scan": local files prepared and
// hashed; "upload"; "delete"), and the bytes sent so far.
struct PublishProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::string_view stage;
    std::uint64_t bytes = 0;
};
using PublishProgressFn = std::function<void(const PublishProgress&)>;

// The local file to send for a file of the set (file_to_send, unless a test puts another).
using PrepareFn = std::function<FileToSend(const std::filesystem::path& root, std::string_view)>;

// Opens the target for one run. Throws PublishError.
using ConnectFn = std::function<std::unique_ptr<Remote>()>;

// Publishes the site of `root` to `target` (ConnectFn opens it; each file goes as `prepare`
// gives it, by default file_to_send: originals without their private metadata, and a file that
// cannot be stripped is skipped with its reason). Never throws; the answer is
//  - without a generation record: {"success": false, "code": "not_generated", "message"};
//  - a dry run: {"success": true, "upload": [[path, bytes], ...], "replace": [...],
//    "delete": [path, ...], "unchanged": n} in upload order;
//  - a run: {"success": true, "uploaded": n, "replaced": n, "deleted": n, "unchanged": n,
//    "bytes": n};
//  - a failure: {"success": false, "code", "message"} (and "path" when a file is concerned);
//    what was sent before it stays recorded, so the next run goes on from there;
// every answer with "skipped": [[path, reason], ...], "skipped_codes": [code, ...] (the same
// files' Refusal codes, in the same order) and "stale": true when options.stale.
// The manifest is rewritten after every file sent or removed. `stop`, when set during a run,
// ends it after the file in flight, as a failure with code "stopped".
// The answer of a failed run or connection test: {"success": false, "code", "message"}, with
// "path" when a file is concerned and the error's detail members (a refused server's host keys).
Json failure_answer(const PublishError& error);

Json publish_site(const std::filesystem::path& root, const Target& target,
                  const PublishOptions& options, const ConnectFn& connect,
                  const PrepareFn& prepare = {}, const PublishProgressFn& progress = {},
                  const std::atomic<bool>* stop = nullptr);

} // namespace folio::publish
