#include "app/stylesheet_refresh.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "common/console.hpp"
#include "theme/stylesheet.hpp"

namespace folio::app {
namespace {

namespace fs = std::filesystem;
using project::Json;

// The text of a stylesheet setting: a non-text theme matches no theme (so "Dark"); a non-text
// font is taken as its JSON text (which the stylesheet writer then judges).
std::string text_field(const Json& data, const char* key, std::string_view fallback) {
    if (!data.is_object()) {
        return std::string(fallback);
    }
    auto it = data.find(key);
    if (it == data.end()) {
        return std::string(fallback);
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

StylesheetRefresh::StylesheetRefresh(fs::path web_folder, fs::path fallback_folder)
    : web_folder_(std::move(web_folder)), fallback_folder_(std::move(fallback_folder)) {}

project::StoreObservers StylesheetRefresh::observers() {
    return {
        .opening = [this](const fs::path& folder,
                          const Json& document) { write(folder, document); },
        .saved =
            [this](const fs::path& folder, const Json& document) {
                try {
                    write(folder, document);
                } catch (const std::exception& e) {
                    // projekt.json holds the document, so the save stands; only the look lags
                    // behind.
                    console_line(std::string("[ERROR] The project was saved, but its stylesheet "
                                             "was not refreshed: ") +
                                 e.what());
                }
            },
    };
}

void StylesheetRefresh::write(const fs::path& folder, const Json& document) {
    theme::generate_css_file(folder, text_field(document, "theme", "Dark"),
                             text_field(document, "font", theme::DEFAULT_FONT));
    fs::path written = theme::copy_preview_css(folder / "style.css", web_folder_, fallback_folder_);
    if (!written.empty()) {
        std::lock_guard lock(mutex_);
        preview_path_ = std::move(written);
    }
}

fs::path StylesheetRefresh::preview_css_path() const {
    std::lock_guard lock(mutex_);
    return preview_path_;
}

} // namespace folio::app
