#include "app/dialogs.hpp"

#include "app/process.hpp"
#include "common/ascii.hpp"
#include "common/home_folder.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace folio::app {
namespace {

// The person reads these in the dialog: its title and the name of its file filter.
constexpr std::string_view FOLDER_TITLE = "Projektmappa kiválasztása";
constexpr std::string_view IMAGE_TITLE = "Kép kiválasztása";
constexpr std::string_view IMAGES_TITLE = "Képek kiválasztása";
// zenity's patterns are case-sensitive globs, hence the bracketed letters.
constexpr std::string_view ZENITY_IMAGE_FILTER =
    "Képek | *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[pP][nN][gG] *.[wW][eE][bB][pP]";
constexpr std::string_view KDIALOG_IMAGE_FILTER = "Képek (*.jpg *.jpeg *.png *.webp)";
constexpr std::array<std::string_view, 4> PICTURE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".webp"};

enum class Program { zenity, kdialog };

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// zenity exits with 1 both when cancelled and when it cannot open a display, so without a
// display a cancel could not be told from a failure: refuse up front instead.
Program dialog_program() {
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
        throw DialogUnavailable::no_display();
    }
    if (find_on_path("zenity")) {
        return Program::zenity;
    }
    if (find_on_path("kdialog")) {
        return Program::kdialog;
    }
    throw DialogUnavailable::no_program();
}

// The dialog's answer without its final line feed; nothing when cancelled.
std::optional<std::string> run_dialog(const std::vector<std::string>& argv) {
    auto result = run_and_capture(argv);
    if (!result) {
        throw DialogUnavailable::no_program();
    }
    if (result->exit_code == 1) {
        return std::nullopt;
    }
    if (result->exit_code != 0) {
        throw std::runtime_error("The file dialog failed (" + argv.front() + " exit status " +
                                 std::to_string(result->exit_code) + ")");
    }
    std::string& out = result->out;
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return std::move(out);
}

// Typing a name into the dialog bypasses its filter, so the answer is checked again.
bool has_picture_extension(const std::filesystem::path& path) {
    const std::string ext = ascii_lower(path.extension().string());
    for (const auto allowed : PICTURE_EXTENSIONS) {
        if (ext == allowed) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::filesystem::path> choose_folder() {
    std::vector<std::string> argv;
    if (dialog_program() == Program::zenity) {
        argv = {"zenity", "--file-selection", "--directory",
                "--title=" + std::string(FOLDER_TITLE)};
    } else {
        argv = {"kdialog", "--getexistingdirectory",
                home_folder(HomeFallback::root_folder).string(), "--title",
                std::string(FOLDER_TITLE)};
    }
    const auto answer = run_dialog(argv);
    if (!answer) {
        return std::nullopt;
    }
    std::filesystem::path folder{*answer};
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return std::nullopt;
    }
    return folder;
}

std::vector<std::filesystem::path> choose_images(const std::filesystem::path& project_folder,
                                                 bool multiple) {
    const std::string start = project_folder.empty()
                                  ? home_folder(HomeFallback::root_folder).string()
                                  : project_folder.string();
    std::vector<std::string> argv;
    if (dialog_program() == Program::zenity) {
        // zenity opens the folder itself only when the name ends with a slash.
        const std::string folder = start.ends_with('/') ? start : start + '/';
        argv = {"zenity", "--file-selection", "--filename=" + folder,
                "--file-filter=" + std::string(ZENITY_IMAGE_FILTER)};
        if (multiple) {
            argv.insert(argv.end(), {"--multiple", "--separator=\n"});
        }
        argv.push_back("--title=" + std::string(multiple ? IMAGES_TITLE : IMAGE_TITLE));
    } else {
        argv = {"kdialog", "--getopenfilename", start, std::string(KDIALOG_IMAGE_FILTER)};
        if (multiple) {
            argv.insert(argv.end(), {"--multiple", "--separate-output"});
        }
        argv.insert(argv.end(), {"--title", std::string(multiple ? IMAGES_TITLE : IMAGE_TITLE)});
    }
    std::vector<std::filesystem::path> chosen;
    const auto answer = run_dialog(argv);
    if (!answer) {
        return chosen;
    }
    std::string_view rest{*answer};
    while (!rest.empty()) {
        // One picture is the whole answer; several come one per line.
        const auto end = multiple ? rest.find('\n') : std::string_view::npos;
        const auto line = rest.substr(0, end);
        if (!line.empty() && has_picture_extension(line)) {
            chosen.emplace_back(line);
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return chosen;
}

} // namespace folio::app
