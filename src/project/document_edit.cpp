#include "project/document_edit.hpp"

#include <exception>

#include "common/console.hpp"

namespace folio::project {
namespace {

using Members = std::vector<Json::object_t::value_type>;

// The member reached by the first `depth` keys of `path`; null when one is missing or a member
// on the way is not an object.
Json* find_member(Json& root, const DocumentEdit::Path& path, std::size_t depth) {
    Json* at = &root;
    for (std::size_t i = 0; i < depth; ++i) {
        if (!at->is_object())
            return nullptr;
        auto it = at->find(path[i]);
        if (it == at->end())
            return nullptr;
        at = &*it;
    }
    return at;
}

// Puts `key` back into `object` at `position` of its key order.
void insert_member(Json& object, std::size_t position, const std::string& key, Json&& value) {
    if (auto it = object.find(key); it != object.end()) {
        *it = std::move(value);
        return;
    }
    // An ordered object is a vector of members whose keys are const: it is rebuilt around the
    // new member rather than shifted.
    auto& members = static_cast<Members&>(*object.get_ptr<Json::object_t*>());
    Members rebuilt;
    rebuilt.reserve(members.size() + 1);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i == position)
            rebuilt.emplace_back(key, std::move(value));
        rebuilt.emplace_back(std::move(members[i]));
    }
    if (position >= members.size())
        rebuilt.emplace_back(key, std::move(value));
    members.swap(rebuilt);
}

} // namespace

struct DocumentEdit::Undo {
    enum class Kind {
        restore,  // put `value` back at `path`
        remove,   // `path` did not exist: remove it
        reinsert, // `path` was removed from `position`: put `value` back there
    };
    Kind kind;
    Path path;
    Json value;
    std::size_t position = 0;
};

DocumentEdit::DocumentEdit(Store& store) : lock_(store.lock()), store_(store) {}

DocumentEdit::~DocumentEdit() {
    if (!saved_)
        undo();
}

Json& DocumentEdit::document() {
    return store_.state_.data;
}

void DocumentEdit::keep(const Path& path) {
    Json& root = document();
    std::size_t depth = 0;
    Json* at = &root;
    while (depth < path.size() && at->is_object()) {
        auto it = at->find(path[depth]);
        if (it == at->end())
            break;
        at = &*it;
        ++depth;
    }
    if (depth == path.size()) {
        undo_log_.push_back({Undo::Kind::restore, path, *at});
    } else if (at->is_object()) {
        // The first missing member on the path: removing it takes back whatever the caller adds.
        undo_log_.push_back(
            {Undo::Kind::remove, Path(path.begin(), path.begin() + depth + 1), Json()});
    } else {
        // A member on the way is not an object (a null the caller may turn into one): keep it.
        undo_log_.push_back({Undo::Kind::restore, Path(path.begin(), path.begin() + depth), *at});
    }
}

void DocumentEdit::erase(const Path& path) {
    Json* parent = find_member(document(), path, path.size() - 1);
    if (parent == nullptr || !parent->is_object())
        return;
    auto& members = static_cast<Members&>(*parent->get_ptr<Json::object_t*>());
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == path.back()) {
            undo_log_.push_back({Undo::Kind::reinsert, path, std::move(members[i].second), i});
            parent->erase(path.back());
            return;
        }
    }
}

void DocumentEdit::set_current_page(std::string page) {
    std::string& current = store_.state_.current_page;
    if (!previous_page_)
        previous_page_ = current;
    current = std::move(page);
}

void DocumentEdit::save() {
    Json& data = document();
    if (data.is_object() && data.contains("ai_settings")) {
        Store::print_ai_settings_removed();
        erase({"ai_settings"});
    }
    try {
        store_.write_document(data);
    } catch (const std::exception&) {
        undo();
        throw;
    }
    saved_ = true;
    undo_log_.clear();
    store_.after_save();
}

void DocumentEdit::undo() noexcept {
    try {
        Json& root = document();
        for (auto it = undo_log_.rbegin(); it != undo_log_.rend(); ++it) {
            Undo& step = *it;
            if (step.path.empty()) {
                root = std::move(step.value);
                continue;
            }
            Json* parent = find_member(root, step.path, step.path.size() - 1);
            if (parent == nullptr || !parent->is_object())
                continue;
            switch (step.kind) {
            case Undo::Kind::restore:
                (*parent)[step.path.back()] = std::move(step.value);
                break;
            case Undo::Kind::remove:
                parent->erase(step.path.back());
                break;
            case Undo::Kind::reinsert:
                insert_member(*parent, step.position, step.path.back(), std::move(step.value));
                break;
            }
        }
        undo_log_.clear();
        if (previous_page_)
            store_.state_.current_page = std::move(*previous_page_);
        previous_page_.reset();
    } catch (const std::exception& e) {
        // Only running out of memory gets here.
        console_line(std::string("[ERROR] Cannot take back a failed change of the document: ") +
                     e.what());
    }
}

} // namespace folio::project
