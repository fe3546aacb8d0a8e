#include "project/document_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"
#include "project/normalise.hpp"
#include "project/repair.hpp"

namespace folio::project {
namespace fs = std::filesystem;
namespace {

// Each top-level member of `loaded` replaces the same member of `base` or joins at its end.
void merge_over(Json& base, Json&& loaded) {
    using Members = std::vector<Json::object_t::value_type>;
    auto& members = static_cast<Members&>(*base.get_ptr<Json::object_t*>());
    const std::size_t base_count = members.size();
    for (auto& [key, value] : *loaded.get_ptr<Json::object_t*>()) {
        // Only the base's own members need looking up: the loaded keys are unique.
        std::size_t i = 0;
        while (i < base_count && members[i].first != key)
            ++i;
        if (i < base_count)
            members[i].second = std::move(value);
        else
            members.emplace_back(key, std::move(value));
    }
}

} // namespace

LoadedDocument load_document(const fs::path& file) {
    LoadedDocument result{default_data(), {}};
    std::optional<std::string> text;
    try {
        text = read_file_if_exists(file);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    if (!text)
        return result;
    Json loaded;
    try {
        loaded = parse_json(*text);
    } catch (const JsonParseError& e) {
        result.error = std::string(PROJECT_FILE) + " is not valid JSON: " + e.what();
        return result;
    }
    repair_corrupted_project_data(loaded); // prints its error line for a value that is no object
    if (!loaded.is_object()) {
        result.error = std::string(PROJECT_FILE) + " does not hold a JSON object";
        return result;
    }
    merge_over(result.data, std::move(loaded));
    normalise_loaded(result.data);
    return result;
}

void check_document(const Json& data) {
    if (!data.is_object())
        throw std::runtime_error("The project document must be a JSON object");
    auto pages = data.find("pages");
    if (pages == data.end() || !pages->is_object())
        throw std::runtime_error("The project document's pages must be an object");
}

void write_document_file(const fs::path& file, const Json& document) {
    check_document(document);
    write_file_atomic(file, to_file_form(document), true);
}

void set_aside_failed_load(const fs::path& file, const std::string& load_error) {
    std::time_t now = std::time(nullptr);
    std::tm local_time{};
    ::localtime_r(&now, &local_time);
    if (std::optional<fs::path> moved = set_aside_unreadable(file, local_time))
        console_line("[Data Repair] " + std::string(PROJECT_FILE) + " could not be loaded (" +
                     load_error + "); moved it aside as " + moved->filename().string());
}

std::optional<fs::path> set_aside_unreadable(const fs::path& file, const std::tm& local_time) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local_time);
    const std::string name = file.filename().string() + ".unreadable-" + stamp;
    for (int n = 1;; ++n) {
        const fs::path target =
            file.parent_path() / (n == 1 ? name : name + "-" + std::to_string(n));
        // RENAME_NOREPLACE makes "the name is free" and "take the name" one step.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without that rename: a hard link never replaces either. Should the
            // old name survive the unlink, the next atomic write replaces it all the same.
            if (::link(file.c_str(), target.c_str()) == 0) {
                ::unlink(file.c_str());
                return target;
            }
            error = errno;
        }
        if (error == EEXIST)
            continue;
        if (error == ENOENT)
            return std::nullopt;
        throw std::runtime_error("Cannot move " + file.string() + " aside as " +
                                 target.filename().string() + ": " + std::strerror(error));
    }
}

} // namespace folio::project
