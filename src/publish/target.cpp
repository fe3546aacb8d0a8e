/*
 * Turns a project's single publishing target between its JSON record and the Target struct, checks
 * whether a target can be used, and keeps it in the project's target file. read_target and
 * write_target go through target_from_json and target_to_json, so a record written by one is read
 * back by the other. check_target is a separate step and is not run on reading or writing.
 * Refusals are TargetProblem values that problem_answer turns into a JSON reply, and target_id
 * hashes a target's address into a short name.
 */
#include "publish/target.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/console.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "project/json_io.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

// Missing and null members both read as the empty text, so a record written with "last_published":
// null comes back empty. A member of any other non-text kind throws, naming the member.
std::string text_member(const Json& record, const char* name) {
    const auto it = record.find(name);
    if (it == record.end() || it->is_null()) {
        return "";
    }
    if (!it->is_string()) {
        throw BadTargetRecord(std::string("the target's ") + name + " must be a text", name);
    }
    return it->get<std::string>();
}

// Splits at each '/' and reports whether any whole segment is "..": "a/../b" climbs, while "a..b"
// and "a/.b" do not. Letting `at` reach path.size() still checks the last segment, which is empty
// after a trailing slash. An empty path gives one empty segment and false.
bool climbs(std::string_view path) {
    std::size_t at = 0;
    while (at <= path.size()) {
        auto slash = path.find('/', at);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        if (path.substr(at, slash - at) == "..") {
            return true;
        }
        at = slash + 1;
    }
    return false;
}

// Every check_target refusal shares the code "bad_target"; only problem and field tell them apart.
TargetProblem bad(std::string problem, std::string field, std::string message) {
    return {"bad_target", std::move(message), std::move(problem), std::move(field)};
}

fs::path target_file(const fs::path& root) {
    return root / fs::path(std::string(TARGET_FILE));
}

} // namespace

// Members with empty text are left out, so a problem without a field gives no "field" member.
Json problem_answer(const TargetProblem& problem) {
    Json answer = {{"success", false}, {"code", problem.code}, {"message", problem.message}};
    if (!problem.problem.empty()) {
        answer["problem"] = problem.problem;
    }
    if (!problem.field.empty()) {
        answer["field"] = problem.field;
    }
    return answer;
}

int usual_port(std::string_view kind) {
    if (kind == "sftp") {
        return 22;
    }
    if (kind == "ftp" || kind == "ftps") {
        return 21;
    }
    return 0;
}

// Members are read in order, so the first one of the wrong kind stops the read and is the one
// named.
Target target_from_json(const Json& record) {
    if (!record.is_object()) {
        throw BadTargetRecord("the target must be a record", "");
    }
    Target target;
    target.kind = text_member(record, "kind");
    target.host = text_member(record, "host");
    target.user = text_member(record, "user");
    target.remote_path = text_member(record, "remote_path");
    target.key_file = text_member(record, "key_file");
    target.ca_file = text_member(record, "ca_file");
    target.last_published = text_member(record, "last_published");
    if (const auto port = record.find("port"); port != record.end() && !port->is_null()) {
        if (!port->is_number_integer()) {
            throw BadTargetRecord("the target's port must be a whole number", "port");
        }
        const auto value = port->get<std::int64_t>();
        // A whole number outside 0..65535 is kept as -1 rather than refused, so reading succeeds
        // and check_target later reports it as bad_port. For example, 70000 becomes -1.
        target.port = value < 0 || value > 65535 ? -1 : int(value);
    }
    return target;
}

Json target_to_json(const Target& target) {
    return {{"kind", target.kind},
            {"host", target.host},
            {"port", target.port},
            {"user", target.user},
            {"remote_path", target.remote_path},
            {"key_file", target.key_file},
            {"ca_file", target.ca_file},
            {"last_published",
             target.last_published.empty() ? Json(nullptr) : Json(target.last_published)}};
}

std::optional<TargetProblem> check_target(const Target& target, const fs::path& root) {
    // Folder targets get only the local path checks and return before the host, control character
    // and port checks.
    if (target.kind == "folder") {
        const fs::path folder(target.remote_path);
        if (target.remote_path.empty() || !folder.is_absolute()) {
            return bad("not_absolute", "remote_path",
                       "The folder to publish to must be a whole path, such as /home/anna/web");
        }
        // An empty root skips the inside-project check.
        if (!root.empty() && lies_inside(root, folder)) {
            return bad("inside_project", "remote_path",
                       "The folder to publish to lies inside the project folder: choose one "
                       "outside it");
        }
        return std::nullopt;
    }
    if (target.kind != "sftp" && target.kind != "ftps" && target.kind != "ftp") {
        return bad("unknown_kind", "kind",
                   "Unknown kind of target \"" + target.kind +
                       "\": choose folder, sftp, ftps or ftp");
    }
    if (target.host.empty()) {
        return bad("no_host", "host", "The server's name or address is missing");
    }
    // A line break would end a command to the server early and start another.
    const std::pair<const char*, const std::string*> texts[] = {
        {"host", &target.host},
        {"user", &target.user},
        {"remote_path", &target.remote_path},
        {"key_file", &target.key_file},
        {"ca_file", &target.ca_file}};
    // Bytes below 0x20 and the byte 0x7f count as control characters; bytes of 0x80 and above, as
    // in UTF-8 text, pass.
    for (const auto& [name, text] : texts) {
        if (std::any_of(text->begin(), text->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
            return bad("control_characters", name,
                       "The target may not hold line breaks or other control characters");
        }
    }
    if (target.kind == "sftp" && target.user.empty()) {
        return bad("no_user", "user", "The user name for the SFTP server is missing");
    }
    // Runs after the control character check, so of this set only '/', '@' and the space can still
    // be found here.
    if (target.host.find_first_of("/@ \t\r\n") != std::string::npos) {
        return bad("bad_host", "host", "The server's name may not hold \"/\", \"@\" or blanks");
    }
    // 0 passes, meaning the kind's usual port; the -1 that target_from_json gives an out-of-range
    // record fails here.
    if (target.port < 0 || target.port > 65535) {
        return bad("bad_port", "port", "The port must lie between 1 and 65535");
    }
    if (climbs(target.remote_path)) {
        return bad("climbs", "remote_path", "The remote folder may not hold \"..\"");
    }
    return std::nullopt;
}

std::optional<Target> read_target(const fs::path& root) {
    const fs::path file = target_file(root);
    try {
        // When lies_inside refuses the file's path, the file is not read and the result is the
        // same as no target.
        if (!lies_inside(root, file)) {
            return std::nullopt;
        }
        // A missing file is no target. A read, parse or record error is printed with the file's
        // path and also gives no target, so callers see it as an unset target.
        const auto text = read_file_if_exists(file);
        if (!text) {
            return std::nullopt;
        }
        return target_from_json(project::parse_json(*text));
    } catch (const std::exception& e) {
        console_line("Cannot read the publishing target " + file.string() + ": " + e.what());
        return std::nullopt;
    }
}

void write_target(const fs::path& root, const std::optional<Target>& target) {
    const fs::path file = target_file(root);
    if (!lies_inside(root, file)) {
        throw std::runtime_error(file.parent_path().string() + " leads outside the project folder");
    }
    // Removal ignores errors, so clearing a target that was never set does not throw.
    if (!target) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return;
    }
    // The folder is created before writing, for a project that has none yet.
    fs::create_directories(file.parent_path());
    write_file_atomic(file, project::to_file_form(target_to_json(*target)), true, 0600);
}

std::string target_id(const Target& target) {
    const int port = target.port > 0 ? target.port : usual_port(target.kind);
    const std::string address = target.kind + "://" + target.user + "@" + target.host + ":" +
                                std::to_string(port) + "/" + target.remote_path;
    return sha256_hex(address).substr(0, 16);
}

} // namespace folio::publish
