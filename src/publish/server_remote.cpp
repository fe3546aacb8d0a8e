// SFTP, FTPS and FTP servers as publishing targets, over libcurl: one easy handle per run, whose
// connection cache keeps the one connection (and its login) from file to file.
#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "publish/remote.hpp"

namespace folio::publish {

namespace fs = std::filesystem;

namespace {

constexpr long CONNECT_TIMEOUT_S = 20;
constexpr long RESPONSE_TIMEOUT_S = 30;
constexpr long UPLOAD_BUFFER = 2 * 1024 * 1024;
// A transfer that moves less than a byte a second for this long has lost its server.
constexpr long STALL_TIME_S = 60;
// With a stop asked for (the program closing), a transfer that moves nothing for this long ends.
constexpr curl_off_t STOP_GRACE_S = 5;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A path as an argument of libcurl's SFTP quote commands: in double quotes, with \, " and '
// escaped.
std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The remote folder's "/"-separated parts, without empty ones.
std::string trimmed_folder(const std::string& remote_path) {
    std::string out;
    std::size_t start = 0;
    while (start < remote_path.size()) {
        auto slash = remote_path.find('/', start);
        if (slash == std::string::npos) {
            slash = remote_path.size();
        }
        if (slash > start) {
            if (!out.empty()) {
                out += '/';
            }
            out += remote_path.substr(start, slash - start);
        }
        start = slash + 1;
    }
    return out;
}

class CurlList {
  public:
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(list_); }
    void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

Json key_record(const HostKey& key) {
    return {{"type", key.type}, {"fingerprint", fingerprint(key)}};
}

class ServerRemote : public Remote {
  public:
    ServerRemote(Target target, ServerAccess access)
        : target_(std::move(target)), access_(std::move(access)), sftp_(target_.kind == "sftp"),
          port_(target_.port != 0 ? target_.port : usual_port(target_.kind)),
          host_name_(known_host_name(target_.host, port_)) {
        static const CurlGlobal global;
        curl_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (curl_ == nullptr || multi_ == nullptr) {
            throw PublishError("transfer_failed", "Cannot start a connection (out of memory)");
        }
        const std::string host =
            target_.host.find(':') != std::string::npos ? "[" + target_.host + "]" : target_.host;
        origin_ = (sftp_ ? "sftp://" : "ftp://") + host + ":" + std::to_string(port_);
    }

    ~ServerRemote() override {
        curl_easy_cleanup(curl_);
        curl_multi_cleanup(multi_); // closes the connection
    }
    ServerRemote(const ServerRemote&) = delete;
    ServerRemote& operator=(const ServerRemote&) = delete;

    // Logs in, and learns where the target's folder is on the server.
    void open() {
        const std::string folder = trimmed_folder(target_.remote_path);
        const bool absolute = target_.remote_path.starts_with('/');
        if (!sftp_) {
            // FTP paths are relative to the login folder unless they start at the root.
            folder_ = absolute ? "/" + folder : folder;
            CurlList commands;
            commands.add("NOOP");
            perform_commands(commands, "");
            return;
        }
        // SFTP: quote commands need whole paths; a relative folder lies in the login folder.
        // libcurl answers "pwd" with the folder of the URL, here the login folder.
        CurlList commands;
        commands.add("pwd");
        headers_.clear();
        perform_commands(commands, "", "/~/");
        if (absolute) {
            folder_ = "/" + folder;
            return;
        }
        const auto open_quote = headers_.find('"');
        const auto close_quote = headers_.find('"', open_quote + 1);
        if (open_quote == std::string::npos || close_quote == std::string::npos) {
            throw PublishError("transfer_failed",
                               "The server did not say which folder the login starts in");
        }
        std::string home = headers_.substr(open_quote + 1, close_quote - open_quote - 1);
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        folder_ = home == "/" ? "/" + folder : home + (folder.empty() ? "" : "/" + folder);
    }

    void put(const fs::path& local, const std::string& path) override {
        check_name(path);
        std::FILE* file = std::fopen(local.c_str(), "rb");
        if (file == nullptr) {
            throw PublishError("transfer_failed", "Cannot read " + local.string(), path);
        }
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);

        const std::string part = part_path(path);
        CurlList after;
        std::string url;
        if (sftp_) {
            // OpenSSH's server renames onto no existing file: the old one goes just before.
            after.add("*rm " + quoted(server_path(path)));
            after.add("rename " + quoted(server_path(part)) + " " + quoted(server_path(path)));
            url = origin_ + percent_encode_path(server_path(part));
        } else {
            // After the upload libcurl is in the file's folder.
            const auto slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            after.add("RNFR " + part.substr(part.rfind('/') + 1));
            after.add("RNTO " + name);
            url = origin_ + "/" + ftp_url_path(part);
        }
        start(url);
        curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl_, CURLOPT_READDATA, file);
        curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl_, CURLOPT_FTP_CREATE_MISSING_DIRS, CURLFTP_CREATE_DIR_RETRY);
        curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, after.get());
        const CURLcode result = perform();
        std::fclose(file);
        if (result == CURLE_SEND_ERROR && !sftp_ && still_answers()) {
            // pure-ftpd, among others, drops the data connection of a file it cannot write.
            throw stopped_storing(path);
        }
        if (result != CURLE_OK) {
            throw failure(result, path, true);
        }
    }

    void remove(const std::string& path) override {
        check_name(path);
        CurlList commands;
        // A file already gone is no error.
        commands.add(sftp_ ? "*rm " + quoted(server_path(path)) : "*DELE " + server_path(path));
        perform_commands(commands, path);
    }

  private:
    // Runs the request set up on the handle. Through the multi interface with waits of at most
    // 10 ms: libcurl 7.88's own loop can sleep a whole second after an FTP server's passive reply
    // before it opens the data connection, once per file, on a busy machine.
    CURLcode perform() {
        if (curl_multi_add_handle(multi_, curl_) != CURLM_OK) {
            return CURLE_OUT_OF_MEMORY;
        }
        int running = 1;
        CURLMcode state = CURLM_OK;
        while (running != 0 && state == CURLM_OK) {
            state = curl_multi_perform(multi_, &running);
            if (running != 0 && state == CURLM_OK) {
                state = curl_multi_poll(multi_, nullptr, 0, 10, nullptr);
            }
        }
        CURLcode result = state == CURLM_OK ? CURLE_OK : CURLE_SEND_ERROR;
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) {
                result = message->data.result;
            }
        }
        curl_multi_remove_handle(multi_, curl_);
        return result;
    }

    // Whether the server still answers on a connection of its own.
    bool still_answers() {
        try {
            CurlList commands;
            commands.add("NOOP");
            perform_commands(commands, "");
            return true;
        } catch (const PublishError&) {
            return false;
        }
    }

    static PublishError stopped_storing(const std::string& path) {
        return {"remote_full",
                "The server stopped storing " + path +
                    " part-way: its disk is probably full, or the account's space used up",
                path};
    }

    // Names with line breaks would end a command early.
    static void check_name(const std::string& path) {
        if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            throw PublishError("transfer_failed",
                               "A file name holds a line break, which servers cannot take", path);
        }
    }

    std::string server_path(const std::string& path) const {
        if (folder_.empty()) {
            return path;
        }
        return folder_ == "/" ? "/" + path : folder_ + "/" + path;
    }

    // An FTP URL's path for `path`: a path from the root starts with %2F.
    std::string ftp_url_path(const std::string& path) const {
        const std::string whole = server_path(path);
        if (whole.starts_with('/')) {
            return "%2F" + percent_encode_path(whole.substr(1));
        }
        return percent_encode_path(whole);
    }

    // Sends `commands` only, transferring nothing.
    void perform_commands(const CurlList& commands, const std::string& path,
                          const std::string& folder = "/") {
        // SFTP: a folder URL, which with no body is never opened. FTP: the login folder, where
        // the commands run before any change of folder.
        start(origin_ + folder);
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl_, CURLOPT_QUOTE, commands.get());
        const CURLcode result = perform();
        if (result != CURLE_OK) {
            throw failure(result, path, false);
        }
    }

    // Sets the options of every request on a handle cleared of the last one's (its connection
    // stays).
    void start(const std::string& url) {
        curl_easy_reset(curl_);
        error_[0] = '\0';
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, sftp_ ? "sftp" : "ftp");
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
        // A server that takes the connection and then says nothing.
        curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, RESPONSE_TIMEOUT_S);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, STALL_TIME_S);
        curl_easy_setopt(curl_, CURLOPT_TCP_KEEPALIVE, 1L);
        // libcurl's largest: far faster than its 64 KiB over a link with any delay.
        curl_easy_setopt(curl_, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER);
        curl_easy_setopt(curl_, CURLOPT_USERNAME, target_.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &ServerRemote::on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &ServerRemote::on_progress);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
        if (sftp_) {
            if (!target_.key_file.empty()) {
                curl_easy_setopt(curl_, CURLOPT_SSH_AUTH_TYPES, CURLSSH_AUTH_PUBLICKEY);
                curl_easy_setopt(curl_, CURLOPT_SSH_PRIVATE_KEYFILE, target_.key_file.c_str());
                // libssh2 derives the public key from the private one.
                curl_easy_setopt(curl_, CURLOPT_SSH_PUBLIC_KEYFILE, "");
                curl_easy_setopt(curl_, CURLOPT_KEYPASSWD, access_.secret.c_str());
            } else {
                curl_easy_setopt(curl_, CURLOPT_SSH_AUTH_TYPES,
                                 CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD);
                curl_easy_setopt(curl_, CURLOPT_PASSWORD, access_.secret.c_str());
            }
            curl_easy_setopt(curl_, CURLOPT_SSH_HOSTKEYFUNCTION, &ServerRemote::on_host_key);
            curl_easy_setopt(curl_, CURLOPT_SSH_HOSTKEYDATA, this);
        } else {
            curl_easy_setopt(curl_, CURLOPT_PASSWORD, access_.secret.c_str());
            if (target_.kind == "ftps") {
                // AUTH TLS before USER: the password never travels in the clear.
                curl_easy_setopt(curl_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
                curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
                curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
                if (!target_.ca_file.empty()) {
                    curl_easy_setopt(curl_, CURLOPT_CAINFO, target_.ca_file.c_str());
                }
            }
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        static_cast<ServerRemote*>(self)->headers_.append(data, size * count);
        return size * count;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
        auto* remote = static_cast<ServerRemote*>(self);
        if (remote->access_.stop == nullptr || !remote->access_.stop->load()) {
            return 0;
        }
        const auto now = curl_off_t{std::time(nullptr)};
        if (sent != remote->last_sent_ || remote->stalled_since_ == 0) {
            remote->last_sent_ = sent;
            remote->stalled_since_ = now;
        }
        return now - remote->stalled_since_ >= STOP_GRACE_S ? 1 : 0;
    }

    static int on_host_key(void* self, int, const char* key, std::size_t length) {
        auto* remote = static_cast<ServerRemote*>(self);
        remote->refused_.reset();
        const auto seen = host_key_from_blob(std::string(key, length));
        if (!seen) {
            remote->refused_ =
                PublishError("host_key_changed", "The server sent a host key that cannot be read");
            return CURLKHMATCH_MISMATCH;
        }
        std::optional<HostKey> known;
        const auto match =
            KnownHosts(remote->access_.known_hosts).check(remote->host_name_, *seen, &known);
        if (match == HostKeyMatch::known) {
            return CURLKHMATCH_OK;
        }
        if (remote->access_.on_refused_key) {
            remote->access_.on_refused_key(remote->host_name_, *seen);
        }
        if (match == HostKeyMatch::unknown) {
            remote->refused_ = PublishError(
                "unknown_host_key",
                "The server " + remote->host_name_ + " is not known yet: its host key " +
                    fingerprint(*seen) + " must be trusted before anything is sent",
                "", {{"host_key", key_record(*seen)}});
        } else {
            remote->refused_ = PublishError(
                "host_key_changed",
                "The host key of " + remote->host_name_ +
                    " is not the one trusted before: the server may be an impostor",
                "", {{"host_key", key_record(*seen)}, {"known_host_key", key_record(*known)}});
        }
        return CURLKHMATCH_MISMATCH;
    }

    std::string where() const { return target_.host + ":" + std::to_string(port_); }

    // The error a failed request means to a person.
    PublishError failure(CURLcode result, const std::string& path, bool upload) {
        long response = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
        const std::string detail = error_[0] != '\0' ? error_ : curl_easy_strerror(result);
        switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return {"host_unreachable", "Cannot reach " + where() + ": " + detail};
        case CURLE_OPERATION_TIMEDOUT:
            return {"host_unreachable", where() + " does not answer: " + detail, path};
        case CURLE_LOGIN_DENIED:
            return {"auth_failed",
                    where() + " refused the login: check the user name and the " +
                        (target_.key_file.empty() ? "password" : "key file and its passphrase")};
        case CURLE_PEER_FAILED_VERIFICATION:
            if (refused_) {
                return *refused_;
            }
            return {"certificate_invalid",
                    "The certificate of " + where() + " is not valid for it: " + detail};
        case CURLE_SSL_CACERT_BADFILE:
            return {"certificate_invalid",
                    "The certificate authority file cannot be used: " + detail};
        case CURLE_USE_SSL_FAILED:
            return {"tls_required",
                    where() +
                        " offers no encryption (TLS): nothing was sent, not even the password"};
        case CURLE_REMOTE_DISK_FULL:
            return {"remote_full", "The server's disk is full", path};
        case CURLE_REMOTE_ACCESS_DENIED:
            return {"permission_denied", "The server refused access to " + path + ": " + detail,
                    path};
        case CURLE_ABORTED_BY_CALLBACK:
            return {"stopped", "Publishing was stopped", path};
        default:
            break;
        }
        if (response == 452 || response == 552) {
            return {"remote_full", "The server's disk is full (or the account's quota is used up)",
                    path};
        }
        if (response == 530) {
            return {"auth_failed",
                    where() + " refused the login: check the user name and the password"};
        }
        if (response == 550 || response == 553) {
            return {"permission_denied", "The server refused " + path + ": " + detail, path};
        }
        if (detail.find("ermission denied") != std::string::npos) {
            return {"permission_denied", "The server refused " + path + ": " + detail, path};
        }
        // Neither OpenSSH's SFTP server nor pure-ftpd names a full disk: a write that fails
        // part-way through an upload is one (or a used-up quota) far more often than anything
        // else, and the person must hear what to do about it.
        if (upload && ((sftp_ && result == CURLE_SSH) || (!sftp_ && response == 451))) {
            return stopped_storing(path);
        }
        return {"transfer_failed", "The transfer to " + where() + " failed: " + detail, path};
    }

    Target target_;
    ServerAccess access_;
    bool sftp_;
    int port_;
    std::string host_name_;
    std::string origin_;
    std::string folder_; // the target's folder on the server
    CURL* curl_ = nullptr;
    CURLM* multi_ = nullptr; // holds the connection between requests
    char error_[CURL_ERROR_SIZE] = {};
    std::string headers_;
    std::optional<PublishError> refused_;
    curl_off_t last_sent_ = -1;
    curl_off_t stalled_since_ = 0;
};

} // namespace

std::unique_ptr<Remote> open_server_remote(const Target& target, const ServerAccess& access) {
    auto remote = std::make_unique<ServerRemote>(target, access);
    remote->open();
    return remote;
}

} // namespace folio::publish
