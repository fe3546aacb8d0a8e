#include "site/sitemap.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include "common/ascii.hpp"
#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/html_text.hpp"
#include "common/paths.hpp"
#include "common/utf8.hpp"
#include "site/url.hpp"

namespace folio::site {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SITEMAP_NAMESPACE = "http://www.sitemaps.org/schemas/sitemap/0.9";
constexpr std::string_view IMAGE_NAMESPACE = "http://www.google.com/schemas/sitemap-image/1.1";

// Folders that hold no pages of the site (assets, version control, editor and interpreter
// caches); compared exactly.
constexpr std::array<std::string_view, 9> SKIPPED_FOLDERS = {
    "js", "css", "font", "fonts", "style", "webfonts", ".git", ".idea", "__pycache__"};

// Texts that keep a file out of the sitemap: search-engine verification pages, the error page,
// the sitemap itself.
constexpr std::array<std::string_view, 4> UNLISTED_NAME_PARTS = {"google", "yandex", "404.html",
                                                                 "sitemap.xml"};

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// True when `text` holds `word` at `at`, in any ASCII letter case.
bool has_word_at(std::string_view text, std::size_t at, std::string_view word) {
    return at <= text.size() && ascii_starts_with_ignoring_case(text.substr(at), word);
}

std::string slashes_for_backslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

// Every "<img" (any letter case) followed by white space, up to and including the next ">".
std::vector<std::string_view> image_tags(std::string_view markup) {
    std::vector<std::string_view> tags;
    std::size_t at = 0;
    while (at < markup.size()) {
        const std::size_t open = markup.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        at = open + 1;
        if (!has_word_at(markup, open + 1, "img") || open + 4 >= markup.size() ||
            !is_white_space(markup[open + 4])) {
            continue;
        }
        const std::size_t close = markup.find('>', open + 5);
        if (close == std::string_view::npos) {
            break; // no later tag can be closed either
        }
        tags.push_back(markup.substr(open, close - open + 1));
        at = close + 1;
    }
    return tags;
}

// The value of the first `name`="value" or `name`='value' in `tag`, the name in any letter case
// and possibly the end of a longer name ("src" finds "data-src"); the value is not empty and
// ends at the first quote mark of either kind.
std::optional<std::string_view> find_attribute(std::string_view tag, std::string_view name) {
    for (std::size_t at = 0; at + name.size() + 2 < tag.size(); ++at) {
        if (!has_word_at(tag, at, name)) {
            continue;
        }
        const std::size_t equals = at + name.size();
        if (tag[equals] != '=' || !is_quote(tag[equals + 1])) {
            continue;
        }
        const std::size_t start = equals + 2;
        const std::size_t end = tag.find_first_of("\"'", start);
        if (end == std::string_view::npos || end == start) {
            continue;
        }
        return tag.substr(start, end - start);
    }
    return std::nullopt;
}

// The local calendar date of the last change of the file at `path` (links followed), as
// YYYY-MM-DD. Throws when it cannot be learnt.
std::string modification_date(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("Cannot read the modification time of " + path.string() + ": " +
                                 std::strerror(errno));
    }
    std::tm local{};
    if (::localtime_r(&st.st_mtim.tv_sec, &local) == nullptr) {
        throw std::runtime_error("Cannot convert the modification time of " + path.string());
    }
    char date[48]; // room for any int, so the compiler sees no truncation
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return date;
}

bool is_listed(std::string_view name) {
    if (!name.ends_with(".html")) {
        return false;
    }
    for (const std::string_view part : UNLISTED_NAME_PARTS) {
        if (name.find(part) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_skipped_folder(std::string_view name) {
    for (const std::string_view skipped : SKIPPED_FOLDERS) {
        if (name == skipped) {
            return true;
        }
    }
    return false;
}

// The sitemap text, built whole before anything is written.
class SitemapBuilder {
  public:
    SitemapBuilder(fs::path root, std::string base_url)
        : root_(std::move(root)), base_url_(std::move(base_url)) {
        text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"";
        text_ += SITEMAP_NAMESPACE;
        text_ += "\" xmlns:image=\"";
        text_ += IMAGE_NAMESPACE;
        text_ += "\">\n";
    }

    // Adds the listed pages of `folder` (whose path relative to the project folder is `prefix`,
    // empty or ending in "/"), then walks its subfolders.
    void walk(const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> files;
        std::vector<fs::path> subfolders;
        // The whole listing is taken first: a folder whose listing fails part-way is passed over
        // as a whole, like one that cannot be opened.
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            return;
        }
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) {
                return;
            }
            std::error_code ignored;
            const bool is_folder = it->is_directory(ignored); // links followed
            if (is_folder && it->is_symlink(ignored)) {
                continue; // a link to a folder is not followed, and is no page either
            }
            (is_folder ? subfolders : files).push_back(it->path());
        }
        if (error) {
            return;
        }
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            if (!is_listed(name)) {
                continue;
            }
            if (!lies_inside(root_, file)) {
                console_line("Passed over " + file.string() +
                             ": it leads outside the project folder");
                continue;
            }
            add_page(file, prefix + name);
        }
        for (const fs::path& subfolder : subfolders) {
            const std::string name = subfolder.filename().string();
            if (!is_skipped_folder(name)) {
                walk(subfolder, prefix + name + "/");
            }
        }
    }

    std::string finish() {
        text_ += "</urlset>";
        return std::move(text_);
    }

  private:
    void add_page(const fs::path& file, const std::string& relative_path) {
        const std::string date = modification_date(file);
        const std::string page_url = sitemap_page_url(base_url_, relative_path);
        text_ += "  <url>\n    <loc>" + escape_xml(page_url) + "</loc>\n";
        text_ += "    <lastmod>" + date + "</lastmod>\n";
        std::vector<SitemapImage> images;
        try {
            const std::string markup = read_file(file);
            if (!is_valid_utf8(markup)) {
                throw std::runtime_error("not valid UTF-8");
            }
            images = sitemap_page_images(markup, page_url, base_url_);
        } catch (const std::exception& e) {
            // The page stays listed without pictures; the rest of the site still gets its entries.
            console_line("Error reading " + file.string() + " " + e.what());
        }
        for (const SitemapImage& image : images) {
            text_ +=
                "    <image:image>\n      <image:loc>" + escape_xml(image.url) + "</image:loc>\n";
            if (image.title) {
                text_ += "      <image:title>" + escape_xml(*image.title) + "</image:title>\n";
            }
            if (image.caption) {
                text_ +=
                    "      <image:caption>" + escape_xml(*image.caption) + "</image:caption>\n";
            }
            text_ += "    </image:image>\n";
        }
        text_ += "  </url>\n";
    }

    fs::path root_;
    std::string base_url_;
    std::string text_;
};

} // namespace

std::optional<std::string> sitemap_base_url(const Json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    for (const char* key : {"site_url", "base_url"}) {
        const auto found = document.find(key);
        if (found != document.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::nullopt;
}

std::string sitemap_page_url(std::string_view base_url, std::string_view relative_path) {
    const std::string base = std::string(without_trailing_slashes(base_url)) + "/";
    // A first segment such as "a:b.html" would be read as the scheme "a"; "./" keeps it a path
    // (RFC 3986 section 4.2).
    const std::string_view first_segment = relative_path.substr(0, relative_path.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
        return resolve_reference(base, "./" + std::string(relative_path));
    }
    return resolve_reference(base, relative_path);
}

std::string sitemap_image_url(std::string_view source, std::string_view page_url,
                              std::string_view base_url) {
    if (begins_with_scheme_and_slashes(source)) {
        UriReference parts = split_uri(source);
        parts.path = percent_encode_url_path(parts.path);
        return recompose_uri(parts);
    }
    if (source.starts_with("//")) {
        UriReference parts = split_uri(source);
        parts.path = percent_encode_url_path(parts.path);
        return resolve_reference(page_url, recompose_uri(parts));
    }
    if (source.starts_with('/')) {
        return std::string(without_trailing_slashes(base_url)) + percent_encode_url_path(source);
    }
    return resolve_reference(page_url, percent_encode_url_path(source));
}

std::vector<SitemapImage> sitemap_page_images(std::string_view markup, std::string_view page_url,
                                              std::string_view base_url) {
    std::vector<SitemapImage> images;
    for (const std::string_view tag : image_tags(markup)) {
        const auto src = find_attribute(tag, "src");
        if (!src) {
            continue; // the lightbox's img, filled in by its script
        }
        std::string source = slashes_for_backslashes(*src);
        if (source.find("data:image") != std::string::npos) {
            // An inline placeholder of a lazily loaded picture: the real one is in data-src.
            const auto data_src = find_attribute(tag, "data-src");
            if (!data_src) {
                continue;
            }
            source = slashes_for_backslashes(*data_src);
        }
        SitemapImage image;
        image.url = sitemap_image_url(source, page_url, base_url);
        if (image.url.find(base_url) == std::string::npos) {
            continue; // a picture of another host
        }
        const auto alt = find_attribute(tag, "alt");
        const auto title = find_attribute(tag, "title");
        if (title || alt) {
            image.title = std::string(title ? *title : *alt);
        }
        if (alt) {
            image.caption = std::string(*alt);
        }
        images.push_back(std::move(image));
    }
    return images;
}

void write_sitemap(const fs::path& project_folder, const Json& document) {
    std::optional<std::string> base_url = sitemap_base_url(document);
    if (!base_url) {
        console_line("Warning: site_url not set in project data — using " +
                     std::string(PLACEHOLDER_BASE_URL) + " for sitemap URLs");
        base_url = std::string(PLACEHOLDER_BASE_URL);
    }
    SitemapBuilder builder(project_folder, *base_url);
    builder.walk(project_folder, "");
    const fs::path sitemap = project_folder / "sitemap.xml";
    write_file_atomic(sitemap, builder.finish());
    console_line("Sitemap generated at " + sitemap.string());
}

} // namespace folio::site
