#include "app/operations.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "ai/edit_task.hpp"
#include "ai/settings.hpp"
#include "app/app_paths.hpp"
#include "images/pickers.hpp"
#include "project/blocks.hpp"
#include "project/pages.hpp"
#include "project/repair.hpp"
#include "render/preview.hpp"
#include "theme/themes.hpp"

namespace folio::app {

namespace {

std::uint64_t revision_argument(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    throw std::invalid_argument("base_revision must be a non-negative whole number");
}

// The preview of one block: the open folder and, for galleries, the document's site_title and
// projects are taken under the project lock; the block is rendered without holding it.
std::string render_block_preview(project::Store& store, const Json& block_data,
                                 const Json& block_id) {
    std::filesystem::path root;
    Json document = Json::object();
    {
        auto locked = store.lock();
        root = locked.state().work_dir;
        const Json& data = locked.state().data;
        for (const char* key : {"site_title", "projects"}) {
            if (data.is_object() && data.contains(key)) {
                document[key] = data.at(key);
            }
        }
    }
    return render::render_block_html(block_data, block_id, document, root);
}

Json catalogues() {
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

} // namespace

void register_operations(Bridge& bridge, Services& services) {
    auto& store = services.store;
    auto& lifecycle = services.lifecycle;
    // The user's AI settings live as long as the operations that use them (AI threads included).
    auto ai_settings = std::make_shared<ai::AiSettings>(ai::AiSettingsOptions{
        .config_folder = ai::user_config_folder(), .secrets = services.secrets});
    const auto app_root = find_app_root();

    // The front end's contract, in its order.
    bridge.add("select_working_directory", {}, [&services](const std::vector<Json>&) -> Json {
        return services.store.select_working_directory(services.choose_folder);
    });
    bridge.add("get_project_data", {},
               [&store](const std::vector<Json>&) -> Json { return store.get_project_data(); });
    bridge.add("get_current_page", {},
               [&store](const std::vector<Json>&) -> Json { return store.get_current_page(); });
    bridge.add("set_current_page", {{"page_name"}}, [&store](const std::vector<Json>& a) -> Json {
        store.set_current_page(a[0].get<std::string>());
        return nullptr;
    });
    bridge.add("save_project_data", {{"new_data"}}, [&store](const std::vector<Json>& a) -> Json {
        return store.save_project_data(a[0]);
    });
    bridge.add("update_page_order", {{"new_order"}}, [&store](const std::vector<Json>& a) -> Json {
        return project::update_page_order(store, a[0]);
    });
    bridge.add("add_new_page", {{"page_name"}}, [&store](const std::vector<Json>& a) -> Json {
        return project::add_new_page(store, a[0]);
    });
    bridge.add("delete_page", {{"page_key"}}, [&store](const std::vector<Json>& a) -> Json {
        return project::delete_page(store, a[0]);
    });
    bridge.add("create_block", {{"block_type"}, {"theme", nullptr}},
               [&store](const std::vector<Json>& a) -> Json {
                   return project::create_block(store, a[0], a[1]);
               });
    bridge.add("render_block_html", {{"block_data"}, {"block_id", nullptr}},
               [&store](const std::vector<Json>& a) -> Json {
                   return render_block_preview(store, a[0], a[1]);
               });
    bridge.add("update_block_data", {{"block_id"}, {"key"}, {"value"}},
               [&store](const std::vector<Json>& a) -> Json {
                   return project::update_block_data(store, a[0], a[1], a[2]);
               });
    bridge.add("pick_image", {}, [&services](const std::vector<Json>&) -> Json {
        return images::pick_image(services.store, services.choose_images);
    });
    bridge.add("pick_images_multiselect", {}, [&services](const std::vector<Json>&) -> Json {
        return images::pick_images_multiselect(services.store, services.choose_images);
    });
    bridge.add_deferred("generate_website", {},
                        [&services](const std::vector<Json>&, Respond respond) {
                            // Pages rewritten under a run that uploads them would be sent half
                            // old, half new.
                            if (services.publishing.running()) {
                                respond("Error: A publishing run is running");
                                return;
                            }
                            services.generation.start(std::move(respond));
                        });
    bridge.add("ask_ai_to_edit",
               {{"user_instruction"}, {"provider", "ollama"}, {"model", "phi3"}, {"api_key", ""}},
               [&services, ai_settings, app_root](const std::vector<Json>& a) -> Json {
                   ai::EditContext context{
                       services.store, app_root, ai::endpoints_from_environment(),
                       services.on_ai_finished, [ai_settings](const std::string& provider) {
                           return ai_settings->stored_key(provider);
                       }};
                   return ai::ask_ai_to_edit(context, a[0], a[1], a[2], a[3]);
               });
    bridge.add("check_if_project_loaded", {}, [&lifecycle](const std::vector<Json>&) -> Json {
        return lifecycle.check_if_project_loaded();
    });
    bridge.add("repair_project_data_manual", {}, [&store](const std::vector<Json>&) -> Json {
        return project::repair_project_data_manual(store);
    });
    bridge.add("signal_window_close", {}, [&lifecycle](const std::vector<Json>&) -> Json {
        return lifecycle.signal_window_close();
    });
    bridge.add("ping", {}, [](const std::vector<Json>&) -> Json { return "pong"; });

    // The editor's own additions.
    bridge.add("get_catalogues", {}, [](const std::vector<Json>&) -> Json { return catalogues(); });
    bridge.add("get_project_state", {}, [&services](const std::vector<Json>&) -> Json {
        Json state = services.store.get_project_state();
        if (services.generation.running()) {
            state["generating"] = true;
        }
        if (services.publishing.running()) {
            state["publishing"] = true;
        }
        return state;
    });
    bridge.add("save_project_revision", {{"new_data"}, {"base_revision"}},
               [&store](const std::vector<Json>& a) -> Json {
                   return store.save_project_revision(a[0], revision_argument(a[1]));
               });
    bridge.add("get_ai_settings", {}, [ai_settings](const std::vector<Json>&) -> Json {
        return ai_settings->get_ai_settings();
    });
    bridge.add("set_ai_settings", {{"provider"}, {"model", nullptr}, {"api_key", nullptr}},
               [ai_settings](const std::vector<Json>& a) -> Json {
                   return ai_settings->set_ai_settings(a[0], a[1], a[2]);
               });
    bridge.add("open_site", {}, [&services](const std::vector<Json>&) -> Json {
        const auto root = services.store.work_dir();
        if (root.empty()) {
            return {{"success", false}, {"message", "No project folder is open"}};
        }
        const auto index = root / "index.html";
        std::error_code error;
        if (!std::filesystem::is_regular_file(index, error)) {
            return {
                {"success", false},
                {"message", "The site has not been generated yet: there is no " + index.string()}};
        }
        services.show_in_browser(index);
        return {{"success", true}};
    });
    bridge.add("get_publish_target", {}, [&services](const std::vector<Json>&) -> Json {
        return services.publishing.target_state(services.store.work_dir());
    });
    bridge.add("set_publish_target", {{"target"}, {"secret", nullptr}},
               [&services](const std::vector<Json>& a) -> Json {
                   return services.publishing.set_target(services.store.work_dir(), a[0], a[1]);
               });
    bridge.add_deferred(
        "publish_site", {{"dry_run", false}, {"full", false}},
        [&services](const std::vector<Json>& a, Respond respond) {
            if (!a[0].is_boolean() || !a[1].is_boolean()) {
                throw std::invalid_argument("dry_run and full must be true or false");
            }
            services.publishing.start(a[0].get<bool>(), a[1].get<bool>(), std::move(respond));
        });
    bridge.add("trust_host_key", {{"fingerprint"}},
               [&services](const std::vector<Json>& a) -> Json {
                   if (!a[0].is_string()) {
                       throw std::invalid_argument("fingerprint must be text");
                   }
                   return services.publishing.trust_host_key(a[0].get<std::string>());
               });
    bridge.add_deferred("test_publish_target", {},
                        [&services](const std::vector<Json>&, Respond respond) {
                            services.publishing.test(std::move(respond));
                        });
}

} // namespace folio::app
