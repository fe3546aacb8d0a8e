#include "project/pages.hpp"

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "project/document_edit.hpp"
#include "project/outcome.hpp"
#include "project/slug.hpp"

namespace folio::project {

namespace {

// The document as an object; anything else cannot hold pages.
Json& document_object(DocumentEdit& edit) {
    Json& data = edit.document();
    if (!data.is_object()) {
        throw std::runtime_error("The project document is not an object");
    }
    return data;
}

// The member `name` of the document, which must be present and an object.
Json& object_member(Json& data, const std::string& name) {
    const auto it = data.find(name);
    if (it == data.end()) {
        throw std::runtime_error("The project document has no " + name);
    }
    if (!it->is_object()) {
        throw std::runtime_error("The project document's " + name + " is not an object");
    }
    return *it;
}

} // namespace

std::vector<std::string> ordered_page_keys(const Json& pages, const Json* order,
                                           PageOrderReading reading) {
    std::vector<std::string> keys;
    if (!pages.is_object()) {
        return keys;
    }
    const bool is_list = order != nullptr && order->is_array();
    const bool all_pages =
        reading == PageOrderReading::listed ? order == nullptr : !is_list || order->empty();
    if (all_pages) {
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            keys.push_back(it.key());
        }
        return keys;
    }
    if (!is_list) {
        return keys;
    }
    // The document's objects are vectors: test membership against sets built once.
    std::unordered_set<std::string_view> page_keys;
    page_keys.reserve(pages.size());
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        page_keys.insert(it.key());
    }
    std::unordered_set<std::string_view> listed;
    for (const Json& entry : *order) {
        if (entry.is_string() && page_keys.contains(entry.get_ref<const std::string&>())) {
            keys.push_back(entry.get<std::string>());
            listed.insert(entry.get_ref<const std::string&>());
        }
    }
    if (reading == PageOrderReading::completed) {
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            if (!listed.contains(it.key())) {
                keys.push_back(it.key());
            }
        }
    }
    return keys;
}

std::vector<std::string> page_order(const Json& document, PageOrderReading reading) {
    const auto pages = document.find("pages");
    if (pages == document.end()) {
        return {};
    }
    const auto order = document.find("page_order");
    return ordered_page_keys(*pages, order != document.end() ? &*order : nullptr, reading);
}

Json update_page_order(Store& store, const Json& new_order) {
    const auto lock = store.lock();
    try {
        store.require_open();
        if (!new_order.is_array()) {
            throw std::invalid_argument("The new page order is not a list");
        }
        DocumentEdit edit(store);
        Json& data = document_object(edit);
        Json order = ordered_page_keys(object_member(data, "pages"), &new_order,
                                       PageOrderReading::completed);
        edit.keep({"page_order"});
        data["page_order"] = std::move(order);
        edit.save();
        return {{"success", true}};
    } catch (const std::exception& e) {
        return refusal(failure_code(e, "bad_page_order"), e.what());
    }
}

Json add_new_page(Store& store, const Json& page_name) {
    const auto lock = store.lock();
    store.require_open();
    if (!page_name.is_string()) {
        throw std::invalid_argument("The page name is not text");
    }
    DocumentEdit edit(store);
    Json& data = document_object(edit);
    // Check every member first, so a failure leaves the document as it was.
    object_member(data, "pages");
    object_member(data, "page_titles");
    if (data.contains("page_descriptions")) {
        object_member(data, "page_descriptions");
    }

    const std::string key = make_unique_slug(
        slug_with_fallback(page_name.get_ref<const std::string&>(), SlugUse::page), data["pages"]);
    edit.keep({"pages", key});
    data["pages"][key] = Json::array();
    edit.keep({"page_titles", key});
    data["page_titles"][key] = page_name;
    edit.keep({"page_descriptions", key});
    if (!data.contains("page_descriptions")) {
        data["page_descriptions"] = Json::object();
    }
    data["page_descriptions"][key] = "";
    edit.set_current_page(key);

    edit.save();
    return {{"success", true}, {"key", key}};
}

Json delete_page(Store& store, const Json& page_key) {
    const auto lock = store.lock();
    store.require_open();
    if (page_key == "index") {
        return refusal("index_page", "Cannot delete Index page.");
    }
    DocumentEdit edit(store);
    Json& data = document_object(edit);
    Json& pages = object_member(data, "pages");
    if (!page_key.is_string() || !pages.contains(page_key.get_ref<const std::string&>())) {
        return {{"success", false}, {"code", "page_not_found"}};
    }
    const std::string& key = page_key.get_ref<const std::string&>();

    // Check every member first, so a failure leaves the document as it was.
    object_member(data, "page_titles");
    Json* order = nullptr;
    if (const auto it = data.find("page_order"); it != data.end()) {
        if (!it->is_array()) {
            throw std::runtime_error("The project document's page_order is not a list");
        }
        order = &*it;
    }
    if (data.contains("page_hidden")) {
        object_member(data, "page_hidden");
    }

    edit.erase({"pages", key});
    edit.erase({"page_titles", key});
    if (order != nullptr) {
        edit.keep({"page_order"});
        Json kept = Json::array();
        for (Json& entry : *order) {
            if (entry != key) {
                kept.push_back(std::move(entry));
            }
        }
        *order = std::move(kept);
    }
    edit.erase({"page_hidden", key});
    edit.set_current_page("index");

    edit.save();
    return {{"success", true}};
}

} // namespace folio::project
