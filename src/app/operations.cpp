/*
 * Gives every operation the editor's front end may call a name, a parameter list and a function
 * over the shared Services, and registers them with the bridge. Immediate operations return a Json
 * answer at once. Deferred ones receive a Respond to call later, so that dialogs, block previews,
 * site generation and publishing can finish off the loop. Most handlers read their arguments by
 * position, pass them to the project store, the lifecycle, the publishing task or the site folder
 * functions, and return what those give. A few check argument types first and throw
 * std::invalid_argument when they do not match.
 */
#include "app/operations.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "ai/edit_task.hpp"
#include "project/blocks.hpp"
#include "project/outcome.hpp"
#include "project/pages.hpp"
#include "project/repair.hpp"
#include "render/preview.hpp"
#include "site/project_folders.hpp"
#include "theme/themes.hpp"

namespace folio::app {

namespace {

using Args = std::vector<Json>;

// Only a value the Json type reports as an unsigned whole number passes, so 7 gives 7 while -1,
// 2.5 or "7" throw.
std::uint64_t revision_argument(const Json& value) {
    // A revision that is not a number is refused here, before the store sees it.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    throw std::invalid_argument("base_revision must be a non-negative whole number");
}

// ---- the front end's contract ----

void select_working_directory(Services& s, const Args&, Respond respond) {
    s.dialogs.select_working_directory(std::move(respond));
}

Json get_project_data(Services& s, const Args&) {
    return s.store.get_project_data();
}

Json get_current_page(Services& s, const Args&) {
    return s.store.get_current_page();
}

Json set_current_page(Services& s, const Args& a) {
    s.store.set_current_page(a[0].get<std::string>());
    return nullptr;
}

Json save_project_data(Services& s, const Args& a) {
    return s.store.save_project_data(a[0]);
}

Json update_page_order(Services& s, const Args& a) {
    return project::update_page_order(s.store, a[0]);
}

Json add_new_page(Services& s, const Args& a) {
    return project::add_new_page(s.store, a[0]);
}

Json delete_page(Services& s, const Args& a) {
    return project::delete_page(s.store, a[0]);
}

Json create_block(Services& s, const Args& a) {
    return project::create_block(s.store, a[0], a[1]);
}

// The preview of one block: the open folder and, for galleries, the document's site_title and
// projects are taken under the project lock; the block is rendered off the loop without holding
// it, since its pictures may need their variants made first. Previews answer in the order asked.
void render_block_html(Services& s, const Args& a, Respond respond) {
    // Filled inside the locked block below and then moved into the background task, so the render
    // never reads the store.
    std::filesystem::path root;
    Json document = Json::object();
    {
        // The lock lasts only until the closing brace. Copying the folder and the two document
        // keys out first is what lets the render run without the lock.
        auto locked = s.store.lock();
        root = locked.state().work_dir;
        const Json& data = locked.state().data;
        // Keys that are missing, or a document that is not an object, leave the copy without them
        // rather than failing.
        for (const char* key : {"site_title", "projects"}) {
            if (data.is_object() && data.contains(key)) {
                document[key] = data.at(key);
            }
        }
    }
    // The task owns copies of the block, the id, the document subset, the folder and the
    // responder, so nothing it uses depends on this call's arguments once it returns.
    s.previews.post([block = a[0], id = a[1], document = std::move(document),
                     root = std::move(root), respond = std::move(respond)] {
        // A failure is answered as the error markup, as the renderer gives it to every caller,
        // after a note that tells the calling page it is one: the editor shows its own box.
        std::string markup;
        try {
            markup = render::render_block_preview(block, id, document, root);
        } catch (const std::exception& e) {
            // The note is sent before the answer itself, and the page still gets markup to show in
            // place of the block.
            respond.notify("on_preview_failed", {{"block_id", id}, {"message", e.what()}});
            markup = render::error_markup(e.what());
        }
        respond(std::move(markup));
    });
}

Json update_block_data(Services& s, const Args& a) {
    return project::update_block_data(s.store, a[0], a[1], a[2]);
}

void pick_image(Services& s, const Args&, Respond respond) {
    s.dialogs.pick_image(std::move(respond));
}

void pick_images_multiselect(Services& s, const Args&, Respond respond) {
    s.dialogs.pick_images_multiselect(std::move(respond));
}

void generate_website(Services& s, const Args&, Respond respond) {
    // Pages rewritten under a run that uploads them would be sent half old, half new.
    if (s.publishing.running()) {
        // The refusal goes out through the generation task's own responder path, and no run is
        // started.
        s.generation.refuse(respond, "Error: A publishing run is running", "publishing_running");
        return;
    }
    s.generation.start(std::move(respond));
}

Json ask_ai_to_edit(Services& s, const Args& a) {
    // The key lookup captures its own copy of the settings pointer, so the settings stay alive for
    // as long as the context keeps that function.
    ai::EditContext context{s.store, s.app_root, ai::endpoints_from_environment(), s.on_ai_finished,
                            [settings = s.ai_settings](const std::string& provider) {
                                return settings->stored_key(provider);
                            }};
    return ai::ask_ai_to_edit(context, a[0], a[1], a[2], a[3]);
}

Json check_if_project_loaded(Services& s, const Args&) {
    return s.lifecycle.check_if_project_loaded();
}

Json repair_project_data_manual(Services& s, const Args&) {
    return project::repair_project_data_manual(s.store);
}

Json signal_window_close(Services& s, const Args&) {
    return s.lifecycle.signal_window_close();
}

Json ping(Services&, const Args&) {
    return "pong";
}

// ---- the editor's own additions ----

Json get_catalogues(Services&, const Args&) {
    Json block_types = Json::array();
    for (const auto& [type, label] : project::BLOCK_TYPES) {
        block_types.push_back(Json::array({type, label}));
    }
    Json fonts = Json::array();
    for (const auto font : project::AVAILABLE_FONTS) {
        fonts.push_back(font);
    }
    Json themes = Json::array();
    for (const auto& theme : theme::THEMES) {
        themes.push_back(theme.name);
    }
    return {{"block_types", std::move(block_types)},
            {"fonts", std::move(fonts)},
            {"themes", std::move(themes)}};
}

Json get_project_state(Services& s, const Args&) {
    // The store's state is extended only with flags that are true, so a missing "generating" or
    // "publishing" key means that task is idle.
    Json state = s.store.get_project_state();
    if (s.generation.running()) {
        state["generating"] = true;
    }
    if (s.publishing.running()) {
        state["publishing"] = true;
    }
    return state;
}

Json save_project_revision(Services& s, const Args& a) {
    return s.store.save_project_revision(a[0], revision_argument(a[1]));
}

Json get_ai_settings(Services& s, const Args&) {
    return s.ai_settings->get_ai_settings();
}

Json set_ai_settings(Services& s, const Args& a) {
    return s.ai_settings->set_ai_settings(a[0], a[1], a[2]);
}

Json open_site(Services& s, const Args&) {
    const auto root = s.store.work_dir();
    // An empty folder path is how the store reports that no folder is open, and it is answered as
    // a refusal rather than an error.
    if (root.empty()) {
        return project::refusal("no_folder", project::NO_FOLDER_OPEN);
    }
    const auto index = root / "index.html";
    std::error_code error;
    // The error_code overload turns a failed check, such as an unreadable folder, into "not
    // generated" instead of an exception.
    if (!std::filesystem::is_regular_file(index, error)) {
        return project::refusal(
            "not_generated", "The site has not been generated yet: there is no " + index.string());
    }
    // Success means the file was handed on to be shown, not that a browser confirmed it.
    s.show_in_browser(index);
    return {{"success", true}};
}

Json get_publish_target(Services& s, const Args&) {
    return s.publishing.target_state(s.store.work_dir());
}

Json set_publish_target(Services& s, const Args& a) {
    return s.publishing.set_target(s.store.work_dir(), a[0], a[1]);
}

void publish_site(Services& s, const Args& a, Respond respond) {
    // Both flags are checked before the run starts, so a wrong type throws and no run begins.
    if (!a[0].is_boolean() || !a[1].is_boolean()) {
        throw std::invalid_argument("dry_run and full must be true or false");
    }
    s.publishing.start(a[0].get<bool>(), a[1].get<bool>(), std::move(respond));
}

Json trust_host_key(Services& s, const Args& a) {
    if (!a[0].is_string()) {
        throw std::invalid_argument("fingerprint must be text");
    }
    return s.publishing.trust_host_key(a[0].get<std::string>());
}

void test_publish_target(Services& s, const Args&, Respond respond) {
    s.publishing.test(std::move(respond));
}

// A name argument as text; anything else is the empty name, which every name check refuses.
std::string name_argument(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

Json list_project_folders(Services& s, const Args&) {
    // As in the preview, the folder and a full copy of the document are taken under the lock, and
    // the listing then runs without it.
    std::filesystem::path root;
    Json document;
    {
        auto locked = s.store.lock();
        root = locked.state().work_dir;
        document = locked.state().data;
    }
    return site::list_project_folders(root, document);
}

Json rename_project_folder(Services& s, const Args& a) {
    // Names that are not text become empty and are refused by the site functions rather than here.
    return site::rename_project_folder(s.store.work_dir(), name_argument(a[0]),
                                       name_argument(a[1]));
}

Json set_project_cover(Services& s, const Args& a) {
    // Unlike the names, which are coerced, replace must be a real boolean or the call throws.
    if (!a[2].is_boolean()) {
        throw std::invalid_argument("replace must be true or false");
    }
    return site::set_project_cover(s.store.work_dir(), name_argument(a[0]), name_argument(a[1]),
                                   a[2].get<bool>());
}

} // namespace

void register_operations(Bridge& bridge, Services& services) {
    // Each plain function is wrapped in a lambda that holds services by reference, which is why
    // services must outlive the bridge.
    const auto add = [&](std::string name, std::vector<Param> params,
                         Json (*operation)(Services&, const Args&)) {
        bridge.add(std::move(name), std::move(params),
                   [&services, operation](const Args& a) { return operation(services, a); });
    };
    // The same wrapping for operations that answer later, passing the responder on to the handler.
    const auto add_deferred = [&](std::string name, std::vector<Param> params,
                                  void (*operation)(Services&, const Args&, Respond)) {
        bridge.add_deferred(std::move(name), std::move(params),
                            [&services, operation](const Args& a, Respond respond) {
                                operation(services, a, std::move(respond));
                            });
    };

    // The front end's contract, in its order.
    add_deferred("select_working_directory", {}, select_working_directory);
    add("get_project_data", {}, get_project_data);
    add("get_current_page", {}, get_current_page);
    add("set_current_page", {{"page_name"}}, set_current_page);
    add("save_project_data", {{"new_data"}}, save_project_data);
    add("update_page_order", {{"new_order"}}, update_page_order);
    add("add_new_page", {{"page_name"}}, add_new_page);
    add("delete_page", {{"page_key"}}, delete_page);
    add("create_block", {{"block_type"}, {"theme", nullptr}}, create_block);
    add_deferred("render_block_html", {{"block_data"}, {"block_id", nullptr}}, render_block_html);
    add("update_block_data", {{"block_id"}, {"key"}, {"value"}}, update_block_data);
    add_deferred("pick_image", {}, pick_image);
    add_deferred("pick_images_multiselect", {}, pick_images_multiselect);
    add_deferred("generate_website", {}, generate_website);
    add("ask_ai_to_edit",
        {{"user_instruction"}, {"provider", "ollama"}, {"model", "phi3"}, {"api_key", ""}},
        ask_ai_to_edit);
    add("check_if_project_loaded", {}, check_if_project_loaded);
    add("repair_project_data_manual", {}, repair_project_data_manual);
    add("signal_window_close", {}, signal_window_close);
    add("ping", {}, ping);

    // The editor's own additions.
    add("get_catalogues", {}, get_catalogues);
    add("get_project_state", {}, get_project_state);
    add("save_project_revision", {{"new_data"}, {"base_revision"}}, save_project_revision);
    add("get_ai_settings", {}, get_ai_settings);
    add("set_ai_settings", {{"provider"}, {"model", nullptr}, {"api_key", nullptr}},
        set_ai_settings);
    add("open_site", {}, open_site);
    add("get_publish_target", {}, get_publish_target);
    add("set_publish_target", {{"target"}, {"secret", nullptr}}, set_publish_target);
    // The deferred publish run is checked by publish_site itself, which throws on flags that are
    // not booleans.
    add_deferred("publish_site", {{"dry_run", false}, {"full", false}}, publish_site);
    add("trust_host_key", {{"fingerprint"}}, trust_host_key);
    add_deferred("test_publish_target", {}, test_publish_target);
    add("list_project_folders", {}, list_project_folders);
    add("rename_project_folder", {{"from"}, {"to"}}, rename_project_folder);
    // Listed last, after the front end's contract, like the other editor additions.
    add("set_project_cover", {{"folder"}, {"picture"}, {"replace", false}}, set_project_cover);
}

} // namespace folio::app
