/*
 * Runs an AI edit of the open project document in two halves. ask_ai_to_edit checks its arguments
 * and, under the store lock, builds the prompt and records the store's openings count, then fills
 * in a stored key and hands a copy of everything to a detached thread running ai_background_task.
 * That thread calls the provider, cuts the answer down to its outermost braces and parses it.
 * Under the lock again, it merges only if the openings count is unchanged, then repairs block ids
 * and saves. Every outcome becomes a record passed to on_ai_finished, and the key is cut out of
 * each line the thread prints.
 */
#include "ai/edit_task.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "ai/http_post.hpp"
#include "common/ascii.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"
#include "project/outcome.hpp"

namespace folio::ai {
namespace {

// build_user_prompt cuts the pretty-printed block map to this many bytes, so a long map can end
// mid-token and the BLOCKS part is then not complete JSON.
constexpr std::size_t BLOCK_PREVIEW_LIMIT = 2000;

// The top-level fields that an answer's `settings` may set.
constexpr std::array<std::string_view, 6> AI_EDITABLE_SETTINGS = {
    "site_title", "site_subtitle", "footer_text", "theme", "font", "projects"};

bool is_editable_setting(std::string_view key) {
    for (auto name : AI_EDITABLE_SETTINGS)
        if (name == key)
            return true;
    return false;
}

// Null becomes empty text and a string passes through. Any other kind throws invalid_argument,
// which leaves ask_ai_to_edit before the store is locked or anything is printed.
std::string text_argument(const Json& value, const char* name) {
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    throw std::invalid_argument(std::string(name) + " must be text");
}

// "groq" → "Groq", "GROQ" → "Groq": the provider as the failure record names it.
std::string capitalised(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return text;
}

// Levels of arrays and objects in `value`: 0 for a scalar.
int nesting(const Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& child : value)
            deepest = std::max(deepest, nesting(child));
    return value.is_structured() ? deepest + 1 : 0;
}

// The document's block map with an index by key: looking keys up in an ordered object is a
// linear search, and an answer may name many blocks.
class BlockMap {
  public:
    // A document without blocks_data gets an empty one. The cast requires Json's object type to be
    // laid out as a vector of key/value pairs, and the index stores positions in that vector. With
    // duplicate keys, emplace keeps the first position.
    explicit BlockMap(Json& document) {
        auto found = document.find("blocks_data");
        if (found == document.end())
            found = document.emplace("blocks_data", Json::object()).first;
        if (!found->is_object())
            throw std::runtime_error("blocks_data is not an object");
        members_ = &static_cast<Members&>(*found->get_ptr<Json::object_t*>());
        index_.reserve(members_->size());
        for (std::size_t i = 0; i < members_->size(); ++i)
            index_.emplace((*members_)[i].first, i);
    }

    // The pointer stays valid only until the next put that appends, because emplace_back may move
    // the vector's members.
    Json* find(const std::string& key) {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &(*members_)[found->second].second;
    }

    // Puts `value` under `key`, replacing a record of that key whole, else at the end.
    void put(const std::string& key, const Json& value) {
        if (Json* existing = find(key)) {
            *existing = value;
            return;
        }
        // Indexed before the append, so size() is exactly the position the new member will take.
        index_.emplace(key, members_->size());
        members_->emplace_back(key, value);
    }

  private:
    using Members = std::vector<Json::object_t::value_type>;
    Members* members_ = nullptr;
    std::unordered_map<std::string, std::size_t> index_;
};

// The text of an id for a console line: a text as it is, anything else as JSON.
std::string id_text(const Json& id) {
    return id.is_string() ? id.get<std::string>() : project::to_json_text(id, -1);
}

Json failure(std::string_view code, const std::string& message) {
    return {{"success", false}, {"message", message}, {"code", code}};
}

// A refusal of ask_ai_to_edit, which starts nothing.
Json refused(std::string_view code, const std::string& message) {
    return {{"status", "error"}, {"message", message}, {"code", code}};
}

} // namespace

std::string read_system_prompt(const std::filesystem::path& app_root) {
    try {
        std::optional<std::string> text = read_file_if_exists(app_root / "ai_spec.txt");
        if (!text)
            return "You are a website project editor. Return valid JSON only.";
        std::string prompt;
        prompt.reserve(text->size());
        for (std::size_t i = 0; i < text->size(); ++i) {
            const char c = (*text)[i];
            // CRLF and a lone CR both become one LF. Example: "a\r\nb\rc" gives "a\nb\nc".
            if (c == '\r') {
                prompt += '\n';
                if (i + 1 < text->size() && (*text)[i + 1] == '\n')
                    ++i;
            } else {
                prompt += c;
            }
        }
        return prompt;
    } catch (const std::exception&) {
        return "You are a website editor.";
    }
}

std::string build_user_prompt(const std::string& instruction, const Json& document) {
    Json settings = Json::object();
    // Only these three settings go to the model; any that are absent are sent as null.
    for (const char* key : {"site_title", "theme", "projects"}) {
        const auto found = document.find(key);
        settings[key] = found != document.end() ? *found : Json(nullptr);
    }
    // Static so that the reference taken below still points to a live object when no blocks_data
    // exists.
    static const Json no_blocks = Json::object();
    const auto blocks = document.find("blocks_data");
    std::string preview = project::to_json_text(blocks != document.end() ? *blocks : no_blocks, 2);
    if (preview.size() > BLOCK_PREVIEW_LIMIT)
        preview.resize(BLOCK_PREVIEW_LIMIT);
    return "USER: " + instruction + "\nSETTINGS: " + project::to_json_text(settings, -1) +
           "\nBLOCKS: " + preview + "\nRETURN JSON ONLY.";
}

Json ask_ai_to_edit(EditContext& context, const Json& user_instruction, const Json& provider,
                    const Json& model, const Json& api_key) {
    EditRequest request;
    request.user_instruction = text_argument(user_instruction, "user_instruction");
    request.provider = text_argument(provider, "provider");
    request.model = text_argument(model, "model");
    request.api_key = text_argument(api_key, "api_key");
    request.system_prompt = read_system_prompt(context.app_root);
    {
        auto& store = context.store;
        auto locked = store.lock();
        // The answer would have nowhere to be saved.
        if (locked.state().work_dir.empty())
            return refused("no_folder", project::NO_FOLDER_OPEN);
        const Json& document = locked.state().data;
        if (!document.is_object() || document.empty() || !document.contains("blocks_data"))
            return refused("no_project", "No project loaded");
        try {
            request.full_prompt = build_user_prompt(request.user_instruction, document);
        } catch (const std::exception& e) {
            return refused("prompt_failed", std::string("Error building prompt: ") + e.what());
        }
        // Taken under the same lock as the prompt, so the background thread can tell that another
        // folder was opened in between.
        request.opening = store.openings();
    }
    // Looked up before anything is printed, so that no line shows the stored key either.
    if (trim(request.api_key).empty() && context.stored_key) {
        try {
            request.api_key = context.stored_key(ascii_lower(trim(request.provider)));
        } catch (const std::exception& e) {
            console_line(std::string("[Main] The stored key cannot be read: ") + e.what());
        }
    }
    console_line(redact("[Main] Starting AI thread for: " + request.user_instruction,
                        trim(request.api_key)));
    // Both are captured by value, so the detached thread never refers to the caller's objects;
    // nothing joins it.
    std::thread([context, request] { ai_background_task(context, request); }).detach();
    return {{"status", "started"}, {"message", "AI started working in background..."}};
}

void ai_background_task(const EditContext& context, const EditRequest& request) {
    const std::string key = trim(request.api_key);
    // Whatever this thread prints or reports, the key is cut out of it.
    auto say = [&key](const std::string& line) { console_line(redact(line, key)); };

    say("[AI Thread] Starting: " + request.user_instruction);
    say("[AI Thread] Using provider: " + request.provider + ", model: " + request.model);
    Json record;
    const std::optional<std::string> answer =
        call_ai_service(request.provider, request.model, key, request.system_prompt,
                        request.full_prompt, context.endpoints);
    // No answer and an empty answer are both reported as the provider's failure.
    if (!answer || answer->empty()) {
        record = failure("provider_failed", capitalised(request.provider) + " error or timeout");
    } else if (const auto open = answer->find('{'); open == std::string::npos) {
        record = failure("bad_answer", "No JSON found in response");
    } else {
        try {
            // The text runs from the first '{' to the last '}'. Example: "Sure: {\"a\":1} ok"
            // gives {"a":1}. If the last '}' comes before the first '{', the view is empty and
            // parsing fails as bad_answer.
            const auto close = answer->rfind('}');
            const std::string_view text =
                close == std::string::npos || close < open
                    ? std::string_view()
                    : std::string_view(*answer).substr(open, close - open + 1);
            Json object;
            try {
                object = project::parse_json(text);
            } catch (const std::exception& e) {
                // Parse errors are rethrown with the bad_answer code, so the outer handler reports
                // them with that code.
                throw CodedError("bad_answer", e.what());
            }

            auto& store = context.store;
            auto locked = store.lock();
            // A changed count means another folder was opened since the prompt was built. Merging
            // would then write this answer into the wrong project.
            if (store.openings() != request.opening) {
                say("[AI Thread] A project folder was opened since the request; the answer is "
                    "not merged");
                record = failure("project_changed", PROJECT_CHANGED);
            } else {
                // All or nothing: the merge goes into a copy, which becomes the document only
                // through a save that succeeded.
                Json document = locked.state().data;
                const int changes = merge_answer(document, object, locked.state().current_page);
                say("[AI Thread] Validating block IDs...");
                // Id errors are only printed; the save below goes ahead regardless.
                const auto [fixed, errors] = validate_and_fix_block_ids(document);
                for (const auto& error : errors)
                    say("[AI Thread] ID Validation Error: " + error);
                store.save_project_data(std::move(document));
                record = {{"success", true}, {"message", "Done!"}, {"blocks_modified", changes}};
            }
        } catch (const std::exception& e) {
            say(std::string("[AI Thread] Error: ") + e.what());
            // The code comes from the exception, with bad_answer when it carries none. The message
            // is redacted like the console lines, since an exception's text could contain the key.
            record = failure(project::failure_code(e, "bad_answer"),
                             redact(std::string("Processing error: ") + e.what(), key));
        } catch (...) {
            say("[AI Thread] Error: unknown failure");
            record = failure("bad_answer", "Processing error: unknown failure");
        }
    }
    say("[AI Thread] Finished, calling on_ai_finished()");
    // Caught because an exception leaving a detached thread's function would call std::terminate.
    try {
        if (context.on_ai_finished)
            context.on_ai_finished(record);
    } catch (const std::exception& e) {
        console_line(std::string("[AI Thread] The result could not be delivered: ") + e.what());
    }
}

// Accepts three answer shapes. In "blocks", an existing record takes the new fields one by one,
// while a new id is added and appended to the current page's list when that page exists. In
// "settings", only the allowed keys are copied. With neither key, the whole answer is a block map
// whose entries replace records whole. A throw can leave the document partly changed, so the
// caller passes a copy.
int merge_answer(Json& document, const Json& answer, const std::string& current_page) {
    if (!document.is_object())
        throw std::runtime_error("the project document is not an object");
    if (!answer.is_object())
        throw std::runtime_error("the answer is not a JSON object");
    int changes = 0;
    const auto blocks = answer.find("blocks");
    const auto settings = answer.find("settings");
    if (blocks != answer.end() && blocks->is_object()) {
        BlockMap map(document);
        for (const auto& [id, value] : blocks->items()) {
            if (Json* existing = map.find(id)) {
                if (!existing->is_object())
                    throw std::runtime_error("block '" + id + "' is not an object");
                if (!value.is_object())
                    throw std::runtime_error("the fields for block '" + id + "' are not an object");
                for (const auto& [field, field_value] : value.items())
                    (*existing)[field] = field_value;
            } else {
                map.put(id, value);
                // The page being edited when the answer arrives receives the new block.
                const auto pages = document.find("pages");
                if (pages != document.end() && pages->is_object()) {
                    const auto page = pages->find(current_page);
                    if (page != pages->end()) {
                        if (!page->is_array())
                            throw std::runtime_error("the block list of page '" + current_page +
                                                     "' is not a list");
                        page->push_back(id);
                    }
                }
            }
            // Counts every block entry in the answer, including ones whose fields were already
            // equal.
            ++changes;
        }
    }
    if (settings != answer.end() && settings->is_object()) {
        for (const auto& [key, value] : settings->items()) {
            if (is_editable_setting(key)) {
                document[key] = value;
                ++changes;
            }
        }
    }
    // Only when neither key is present at all. An answer of {"blocks": 5} returns 0 and merges
    // nothing, because the key exists even though it is not an object.
    if (changes == 0 && blocks == answer.end() && settings == answer.end()) {
        BlockMap map(document);
        // Example: a value nested 3 levels deep sits 5 levels deep in the document, wrapped by the
        // document object and blocks_data.
        for (const auto& [id, value] : answer.items()) {
            // One level deeper than in the answer: refuse what the reader would refuse later.
            if (nesting(value) + 2 > project::MAX_JSON_DEPTH)
                throw std::runtime_error("block '" + id + "' would be nested deeper than " +
                                         std::to_string(project::MAX_JSON_DEPTH) + " levels");
            map.put(id, value);
        }
        // Every top-level member counts, so {"hero":{...},"footer":{...}} reports 2.
        changes = static_cast<int>(answer.size());
    }
    return changes;
}

// Makes each block record's "id" equal its key in blocks_data and returns how many were changed,
// together with the problems found. It never throws: a document or block map of the wrong kind
// becomes one entry in the errors list.
std::pair<int, std::vector<std::string>> validate_and_fix_block_ids(Json& data) {
    int fixed = 0;
    std::vector<std::string> errors;
    try {
        if (!data.is_object())
            throw std::runtime_error("the project document is not an object");
        Json no_blocks = Json::object();
        const auto found = data.find("blocks_data");
        // Without blocks_data this refers to a local empty object, so nothing is changed and 0
        // blocks are reported.
        Json& blocks = found != data.end() ? *found : no_blocks;
        if (!blocks.is_object())
            throw std::runtime_error("blocks_data is not an object");
        for (auto& [key, record] : blocks.items()) {
            if (!record.is_object()) {
                // Records that are not objects are reported and left as they are; they do not
                // count as fixed.
                errors.push_back("Block '" + key + "' is not a dictionary");
                continue;
            }
            const auto id = record.find("id");
            if (id == record.end()) {
                record["id"] = key;
                ++fixed;
                console_line("[ID Fix] Block '" + key +
                             "' was missing 'id' field - fixed automatically");
            } else if (!id->is_string() || id->get<std::string>() != key) {
                console_line("[ID Mismatch] Block key '" + key + "' but id is '" + id_text(*id) +
                             "' - updating to match key");
                *id = key;
                ++fixed;
            }
        }
        if (fixed > 0)
            console_line("[Block ID Validation] Fixed " + std::to_string(fixed) +
                         " block ID issues");
        else
            console_line("[Block ID Validation] All " + std::to_string(blocks.size()) +
                         " blocks have valid IDs");
    } catch (const std::exception& e) {
        errors.push_back(std::string("Error validating block IDs: ") + e.what());
        console_line(std::string("[Block ID Validation Error] ") + e.what());
    }
    return {fixed, errors};
}

} // namespace folio::ai
