#include "site/generation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/atomic_write.hpp"
#include "common/coded_error.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "images/srcset.hpp"
#include "images/variants.hpp"
#include "project/normalise.hpp"
#include "project/pages.hpp"
#include "project/slug.hpp"
#include "render/blocks.hpp"
#include "render/context.hpp"
#include "site/gallery_page.hpp"
#include "site/generation_record.hpp"
#include "site/icons.hpp"
#include "site/page_writer.hpp"
#include "site/sitemap.hpp"
#include "theme/stylesheet.hpp"

namespace folio::site {

namespace fs = std::filesystem;

namespace {

// A document the run cannot write a site from; `code` says why (see GenerationOutcome).
struct GenerationError : CodedError {
    explicit GenerationError(const std::string& message, std::string code = "bad_document")
        : CodedError(std::move(code), message) {}
};

// One site page to write.
struct PagePlan {
    std::string key;
    std::string title;
};

// One gallery page to write.
struct GalleryPlan {
    std::string name;
    std::string slug;
};

const Json& required(const Json& document, const char* key) {
    const auto value = document.find(key);
    if (value == document.end()) {
        throw GenerationError(std::string("the project has no ") + key);
    }
    return *value;
}

std::string theme_text(const Json& document, const char* key, std::string_view fallback) {
    const auto value = document.find(key);
    if (value == document.end()) {
        return std::string(fallback);
    }
    if (!value->is_string()) {
        throw GenerationError(std::string(key) + " is not text");
    }
    return value->get<std::string>();
}

std::vector<PagePlan> plan_pages(const Json& document) {
    const Json& titles = required(document, "page_titles");
    std::vector<PagePlan> plans;
    for (auto& key : generation_order(document)) {
        if (const auto why = unsafe_page_key(key); !why.empty()) {
            // Quoted as JSON text, so that a NUL or a line break in it shows.
            throw GenerationError(
                "the page key " + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) +
                    " " + why,
                "bad_page_key");
        }
        std::string title;
        const auto entry = titles.is_object() ? titles.find(key) : titles.end();
        if (titles.is_object() && entry != titles.end()) {
            title = page_text(*entry, "the title of page " + key);
        } else {
            title = project::capitalize(key);
        }
        plans.push_back({std::move(key), std::move(title)});
    }
    return plans;
}

std::vector<GalleryPlan> plan_galleries(const Json& document) {
    const Json& projects = required(document, "projects");
    if (!projects.is_array()) {
        throw GenerationError("projects is not a list");
    }
    std::vector<GalleryPlan> plans;
    for (const auto& name : projects) {
        if (!name.is_string()) {
            throw GenerationError("a project name is not text: " + name.dump());
        }
        const auto& text = name.get_ref<const std::string&>();
        plans.push_back({text, project::slug_with_fallback(text, project::SlugUse::project)});
    }
    return plans;
}

// Whether the document asks for WebP twins of the variants (`modern_image_formats`, off unless
// it is true).
bool modern_image_formats(const Json& document) {
    const auto flag = document.find("modern_image_formats");
    return flag != document.end() && flag->is_boolean() && flag->get<bool>();
}

// Makes the width variants of every picture of `pictures` on all cores, one picture per worker
// at a time; each picture's own variants are made exactly as a lone call makes them.
images::VariantTable make_variants(const fs::path& root, const std::vector<std::string>& pictures,
                                   bool webp, const ProgressFn& progress) {
    images::VariantTable made;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    if (progress) {
        progress({0, pictures.size(), "variants"});
    }
    auto work = [&] {
        for (std::size_t i = next++; i < pictures.size(); i = next++) {
            auto variants = images::make_variants(pictures[i], root, {.webp = webp});
            std::lock_guard lock(mutex);
            made[pictures[i]] = std::move(variants);
            ++done;
            if (progress) {
                progress({done, pictures.size(), "variants"});
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < std::min(cores, pictures.size()); ++i) {
            workers.emplace_back(work);
        }
        work();
    }
    return made;
}

// Every picture that the pages and gallery pages of the run show, each once, in first use order,
// read from the block records and the gallery folders without rendering anything.
std::vector<std::string> pictures_shown(const Json& document, const std::vector<PagePlan>& pages,
                                        const std::vector<std::vector<std::string>>& galleries) {
    std::vector<std::string> pictures;
    std::set<std::string> seen;
    const auto add = [&](const std::vector<std::string>& paths) {
        for (const auto& stored : paths) {
            std::string path = images::normalise_path(stored);
            if (!path.empty() && seen.insert(path).second) {
                pictures.push_back(std::move(path));
            }
        }
    };
    const Json& blocks = document.at("blocks_data");
    const Json& all_pages = document.at("pages");
    for (const auto& page : pages) {
        for (const Json* block : page_blocks(all_pages.at(page.key), blocks, page.key)) {
            add(render::pictures_of_block(*block, document));
        }
    }
    for (const auto& gallery : galleries) {
        add(gallery);
    }
    return pictures;
}

std::string run(const fs::path& root, const Json& document, const ProgressFn& progress) {
    if (!document.is_object()) {
        throw GenerationError("the project document is not a record");
    }
    const Json& pages = required(document, "pages");
    if (!pages.is_object()) {
        throw GenerationError("pages is not a record");
    }
    if (!required(document, "blocks_data").is_object()) {
        throw GenerationError("blocks_data is not a record");
    }
    required(document, "site_title");
    const auto page_plans = plan_pages(document);
    const auto gallery_plans = plan_galleries(document);
    const std::string theme = theme_text(document, "theme", "Dark");
    const std::string font = theme_text(document, "font", theme::DEFAULT_FONT);

    // A run that fails part-way leaves a mix of old and new files: no record describes it.
    const fs::path record_file = root / fs::path(std::string(GENERATION_RECORD));
    if (lies_inside(root, record_file)) {
        std::error_code no_record;
        fs::remove(record_file, no_record);
    }
    theme::generate_css_file(root, theme, font);
    theme::generate_js_file(root);
    GenerationRecord record{document_fingerprint(document), {"style.css", "lightbox.js"}};
    for (auto& icon : write_site_icons(root, document)) {
        record.files.push_back(std::move(icon));
    }

    // The gallery pages' navigation: the generation order without hidden pages.
    std::vector<std::string> navigation;
    for (const auto& page : page_plans) {
        if (!page_hidden(document, page.key)) {
            navigation.push_back(page.key);
        }
    }

    // Project folders are made before any page is written, so that a gallery tile's cover has
    // its place (never through a linked folder, which would put it outside the project).
    std::vector<GalleryFiles> gallery_files;
    std::vector<std::vector<std::string>> gallery_paths;
    for (const auto& gallery : gallery_plans) {
        const fs::path folder = root / "munkaim" / gallery.slug;
        if (lies_inside(root, folder)) {
            fs::create_directories(folder);
        }
        gallery_files.push_back(list_gallery_files(root, folder));
        gallery_paths.push_back(gallery_pictures(gallery.slug, gallery_files.back()));
    }

    const auto pictures = pictures_shown(document, page_plans, gallery_paths);
    const auto made = make_variants(root, pictures, modern_image_formats(document), progress);
    render::MadeVariants lookup(made, root);

    const Json& blocks = document.at("blocks_data");
    for (std::size_t i = 0; i < page_plans.size(); ++i) {
        if (progress) {
            progress({i, page_plans.size(), "pages"});
        }
        const auto& page = page_plans[i];
        write_page(root, page.key + ".html", lookup, page.title, pages.at(page.key), blocks,
                   document, 0, page.key);
        record.files.push_back(page.key + ".html");
    }
    if (progress) {
        progress({page_plans.size(), page_plans.size(), "pages"});
    }

    for (std::size_t i = 0; i < gallery_plans.size(); ++i) {
        if (progress) {
            progress({i, gallery_plans.size(), "galleries"});
        }
        const auto& gallery = gallery_plans[i];
        const fs::path folder = root / "munkaim" / gallery.slug;
        if (!lies_inside(root, folder)) {
            // A linked folder: its page would be written, and its files read, elsewhere.
            console_line("Passed over the gallery page of " + gallery.name + ": " +
                         folder.string() + " leads outside the project folder");
            continue;
        }
        write_file_atomic(folder / (gallery.slug + ".html"),
                          gallery_page_markup(root, gallery.name, gallery.slug, document,
                                              navigation, gallery_files[i], lookup));
        record.files.push_back("munkaim/" + gallery.slug + "/" + gallery.slug + ".html");
    }
    if (progress) {
        progress({gallery_plans.size(), gallery_plans.size(), "galleries"});
        progress({0, 1, "sitemap"});
    }
    try {
        write_sitemap(root, document);
        record.files.push_back("sitemap.xml");
    } catch (const std::exception& e) {
        console_line(std::string("Sitemap generation failed: ") + e.what());
    }
    if (progress) {
        progress({1, 1, "sitemap"});
    }
    // Last, so that a record always describes a whole run. Without it the site can still be
    // opened and uploaded by hand; only publishing from the editor waits for the next run.
    try {
        write_generation_record(root, record);
    } catch (const std::exception& e) {
        console_line(std::string("Cannot record the generated files: ") + e.what());
    }
    return "Website generated successfully in:\n" + root.string();
}

} // namespace

std::vector<std::string> generation_order(const Json& document) {
    return project::page_order(document, project::PageOrderReading::listed);
}

std::string unsafe_page_key(std::string_view key) {
    if (key.empty()) {
        return "is empty";
    }
    if (key == "." || key == "..") {
        return "names a folder";
    }
    if (key.find('/') != std::string_view::npos || key.find('\\') != std::string_view::npos) {
        return "holds a path separator";
    }
    if (key.find('\0') != std::string_view::npos) {
        return "holds a NUL character";
    }
    return "";
}

GenerationOutcome run_generation(const fs::path& root, const Json& document,
                                 const ProgressFn& progress) {
    try {
        if (root.empty()) {
            throw GenerationError("No project folder is open", "no_folder");
        }
        return {run(root, document, progress), "generated"};
    } catch (const CodedError& e) {
        return {std::string("Error: ") + e.what(), e.code()};
    } catch (const render::RenderError& e) {
        return {std::string("Error: ") + e.what(), "bad_document"};
    } catch (const std::system_error& e) {
        return {std::string("Error: ") + e.what(), "write_failed"};
    } catch (const std::exception& e) {
        return {std::string("Error: ") + e.what(), "generation_failed"};
    } catch (...) {
        return {"Error: the site could not be generated", "generation_failed"};
    }
}

std::string generate_website(const fs::path& root, const Json& document,
                             const ProgressFn& progress) {
    return run_generation(root, document, progress).message;
}

} // namespace folio::site
