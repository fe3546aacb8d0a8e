#include "app/stylesheet_refresh.hpp"

#include <exception>
#include <string_view>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "theme/stylesheet.hpp"

namespace folio::app {
namespace {

namespace fs = std::filesystem;
using project::Json;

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

Look Look::of(const Json& document) {
    // A theme that is not a text matches no theme, and so is "Dark"; the stylesheet writer
    // judges a font.
    return {text_field(document, "theme", "Dark"),
            text_field(document, "font", theme::DEFAULT_FONT)};
}

StylesheetRefresh::StylesheetRefresh()
    : preview_css_(theme::build_stylesheet("Dark", theme::DEFAULT_FONT)) {}

project::StoreObservers StylesheetRefresh::observers() {
    return {
        .opening = [this](const fs::path& folder,
                          const Json& document) { write(folder, document); },
        .saved =
            [this](const fs::path& folder, const Json& document) {
                try {
                    write(folder, document);
                } catch (const std::exception& e) {
                    // projekt.json holds the document, so the save stands; only the published
                    // look lags behind.
                    console_line(std::string("[ERROR] The project was saved, but its stylesheet "
                                             "was not refreshed: ") +
                                 e.what());
                }
            },
        .changed =
            [this](std::uint64_t, const Json&) {
                std::lock_guard lock(mutex_);
                preview_css_ = pending_css_;
            },
    };
}

void StylesheetRefresh::write(const fs::path& folder, const Json& document) {
    const Look look = Look::of(document);
    std::string css = theme::build_stylesheet(look.theme, look.font);
    {
        // The preview takes it once the document it belongs to is the one in memory.
        std::lock_guard lock(mutex_);
        pending_css_ = css;
    }
    write_file_atomic(folder / "style.css", css);
}

std::string StylesheetRefresh::preview_css() const {
    std::lock_guard lock(mutex_);
    return preview_css_;
}

} // namespace folio::app
