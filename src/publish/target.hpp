// Where a project's site is published: one target per project, kept in .folio/publish.json of
// the project folder (readable by its owner only; it travels with the project, never in
// projekt.json). The password or key passphrase is never part of it.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "project/document.hpp"

namespace folio::publish {

using project::Json;

inline constexpr std::string_view TARGET_FILE = ".folio/publish.json";

struct Target {
    std::string kind; // "folder", "sftp", "ftps" or "ftp"
    std::string host;
    int port = 0; // 0: the kind's usual port
    std::string user;
    std::string remote_path; // the folder the site goes into (for "folder", a local path)
    std::string key_file;    // sftp: a private key file instead of a password
    std::string ca_file;     // ftps: a certificate authority of a self-hosted server
    // When a run last finished publishing to this target (ISO 8601, UTC); empty when never.
    std::string last_published;

    bool operator==(const Target&) const = default;
};

// A target that cannot be used: a stable code, a message a person understands and, for a bad
// record, what is wrong with it ("problem") and the member of the record it concerns ("field",
// empty when none in particular).
struct TargetProblem {
    std::string code;
    std::string message;
    std::string problem;
    std::string field;
};

// The refusal {"success": false, "code", "message"}, with "problem" and "field" when set.
Json problem_answer(const TargetProblem& problem);

// The port a kind uses when the target names none: 22 for sftp, 21 for ftp and ftps, 0 else.
int usual_port(std::string_view kind);

// A target record with a member of the wrong kind; `field` names it (empty when the record is no
// record at all).
struct BadTargetRecord : std::invalid_argument {
    BadTargetRecord(const std::string& message, std::string field_)
        : std::invalid_argument(message), field(std::move(field_)) {}
    std::string field;
};

// The target in a record {"kind", "host", "port", "user", "remote_path", "key_file",
// "ca_file", "last_published"}; missing members are empty (port 0). Throws BadTargetRecord
// naming the member when one is of the wrong kind.
Target target_from_json(const Json& record);

// The record of a target, every member present ("last_published" null when never).
Json target_to_json(const Target& target);

// Why `target` cannot be used for the project folder `root`, or nothing when it can, always with
// code "bad_target" and one of these problems (field): an unknown kind "unknown_kind" (kind); a
// folder target that is no absolute path "not_absolute" (remote_path), or lies inside the project
// folder "inside_project" (remote_path: its own files would be published into it again and
// again); an sftp, ftps or ftp target without a host "no_host" (host), with a control character
// in a text "control_characters" (that member), an sftp target without a user "no_user" (user),
// a host holding "/", "@" or blanks "bad_host" (host), a port out of range "bad_port" (port), or
// a remote folder that climbs with ".." "climbs" (remote_path).
std::optional<TargetProblem> check_target(const Target& target, const std::filesystem::path& root);

// The target of `root`, or nothing when none is set (or its file cannot be read as one).
std::optional<Target> read_target(const std::filesystem::path& root);

// Writes the target of `root` (mode 0600, atomically, .folio/ created when needed); `target`
// nothing removes it. Throws std::runtime_error when it cannot be written.
void write_target(const std::filesystem::path& root, const std::optional<Target>& target);

// The first 16 hexadecimal digits of the SHA-256 of "kind://user@host:port/remote_path" (the
// usual port when none is set): the name of the target's manifest.
std::string target_id(const Target& target);

} // namespace folio::publish
