// The AI edit: prompts built from the document, a background thread per request that asks the
// provider, merges the JSON object of its answer into the document and saves it, and a result
// record handed to the editor through a callback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ai/providers.hpp"
#include "project/document.hpp"
#include "project/store.hpp"

namespace folio::ai {

using project::Json;

// The message of an answer dropped because another folder (or the same one again) was opened
// while the provider worked.
inline constexpr const char* PROJECT_CHANGED =
    "A projekt k\u00f6zben megv\u00e1ltozott; az AI m\u00f3dos\u00edt\u00e1sa nem ker\u00fclt be.";

// What an edit works with. The store, and whatever the callbacks refer to, must outlive every
// edit started with it (the program's do; a test waits for its callbacks).
struct EditContext {
    project::Store& store;
    std::filesystem::path app_root; // holds ai_spec.txt
    Endpoints endpoints;
    // The result record of every finished edit. Called from the edit's own thread, without the
    // project lock.
    std::function<void(const Json& record)> on_ai_finished;
    // The stored key of a provider ("ollama", "groq", "gemini"), empty when none. Called by
    // ask_ai_to_edit (without the project lock) when the request came without a key. May be
    // empty (no stored keys).
    std::function<std::string(const std::string& provider)> stored_key;
};

// The system prompt: ai_spec.txt of `app_root` with CR LF and CR turned into LF; a fixed text
// when the file is missing, another when it cannot be read.
std::string read_system_prompt(const std::filesystem::path& app_root);

// The user prompt for `instruction` from `document`: the instruction, the settings object on one
// line, the block data (2-space JSON, ASCII escapes) cut at 2000 characters, and the closing
// request. Throws when the document cannot be written as JSON text.
std::string build_user_prompt(const std::string& instruction, const Json& document);

// Starts an AI edit. Holding the project lock, checks that a folder is open and the document has
// blocks, builds the prompts and notes which opening of the folder the request belongs to; then
// starts a detached thread (ai_background_task) and returns {"status": "started", ...} at once,
// or a {"status": "error", "message"} record, starting nothing. An empty `api_key` means the
// provider's stored key. Arguments are texts; null counts as the empty text; anything else
// throws std::invalid_argument.
Json ask_ai_to_edit(EditContext& context, const Json& user_instruction, const Json& provider,
                    const Json& model, const Json& api_key);

// What one request carries to its thread.
struct EditRequest {
    std::string user_instruction;
    std::string system_prompt;
    std::string full_prompt;
    std::string provider;
    std::string model;
    std::string api_key;
    std::uint64_t opening = 0; // Store::openings() when the request was made
};

// The body of the AI thread: asks the provider (without the lock), cuts the answer's JSON object
// out, and under the lock merges it into a copy of the document, fixes block ids and saves the
// copy; the document in memory changes only when all of that succeeded, and only when the folder
// has not been opened again since the request. Ends by calling context.on_ai_finished with one
// result record, on every path.
void ai_background_task(const EditContext& context, const EditRequest& request);

// Merges `answer` into `document` (its `blocks` into existing and new block records, new ids
// appended to `current_page`'s list; its `settings` limited to the six editable ones; or, with
// neither member, every member as a whole block record) and returns the count of changes. Throws
// when a record or a value cannot take fields, a page list is not a list, or the result would be
// nested deeper than the JSON reader accepts; `document` may then be half changed, so callers
// merge into a copy.
int merge_answer(Json& document, const Json& answer, const std::string& current_page);

// Makes every block record's `id` equal its key, printing a line per fix and a summary line.
// Returns the number of fixes and the error texts (records that are not objects, a block map
// that is not an object).
std::pair<int, std::vector<std::string>> validate_and_fix_block_ids(Json& data);

} // namespace folio::ai
