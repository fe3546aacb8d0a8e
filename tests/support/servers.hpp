#pragma once

// Real SFTP (OpenSSH) and FTPS (pure-ftpd) servers on 127.0.0.1 for the publishing tests, and a
// small disk to fill. Each runs the script of the same name in support/servers/ and reads what it
// left in the server's folder. A server that cannot start says why in failure(), for the test to
// hand to FOLIO_SKIP_OR_FAIL:
//
//     folio::test::SftpServer server;
//     if (!server.started())
//         FOLIO_SKIP_OR_FAIL(server.failure());
//
// Servers and disks end with their objects. Declare a SmallDisk after the server whose folder
// holds it, so that it is unmounted before that folder is removed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/temp_dir.hpp"

namespace folio::test {

namespace servers_detail {

inline std::filesystem::path script(const char* name) {
    return std::filesystem::path(__FILE__).parent_path() / "servers" / name;
}

inline std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `script` with `args`; empty on success, otherwise what it printed (its errors). The
// script ends what it starts once this process has ended, should a crash skip the destructors.
inline std::string run(const std::filesystem::path& script, const std::vector<std::string>& args) {
    if (!std::filesystem::exists(script))
        return "missing " + script.string();
    std::string command =
        "FOLIO_SERVER_OWNER=" + std::to_string(::getpid()) + " bash " + quoted(script.string());
    for (const auto& arg : args)
        command += " " + quoted(arg);
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run " + script.string();
    std::string output;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return script.filename().string() +
           " failed: " + (output.empty() ? std::string("no message") : output);
}

// A file's text without its line end.
inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

} // namespace servers_detail

// What both servers share: their folder (a fresh temporary one unless given), their port, and
// whether they run. Stops the server when it goes.
class TestServer {
  public:
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() { stop(); }

    bool started() const { return running_; }
    // Why the server does not run (empty while it does).
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Ends the server and its connections; the folder stays until the object goes.
    void stop() {
        if (running_)
            servers_detail::run(script_, {"stop", dir_.string()});
        running_ = false;
    }

  protected:
    TestServer(const char* script, std::optional<std::filesystem::path> dir)
        : script_(servers_detail::script(script)) {
        if (dir) {
            dir_ = std::filesystem::absolute(*dir);
        } else {
            temp_.emplace();
            dir_ = temp_->path();
        }
    }

    // Runs the script with `command`, the folder and `more`; true if the server runs after it.
    bool command(const std::string& command, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {command, dir_.string()};
        args.insert(args.end(), more.begin(), more.end());
        failure_ = servers_detail::run(script_, args);
        port_ = failure_.empty() ? std::atoi(read("port").c_str()) : 0;
        if (failure_.empty() && port_ <= 0)
            failure_ = "no port in " + (dir_ / "port").string();
        running_ = failure_.empty();
        return running_;
    }

    std::string read(const char* file) const { return servers_detail::read_text(dir_ / file); }

  private:
    std::optional<TempDir> temp_;
    std::filesystem::path script_;
    std::filesystem::path dir_;
    std::string failure_;
    int port_ = 0;
    bool running_ = false;
};

// OpenSSH's sshd with only an ed25519 host key. The user is root, who logs in with either client
// key; the paths it serves are the machine's own, so a test publishes into a folder of its
// choosing, usually under dir().
class SftpServer : public TestServer {
  public:
    explicit SftpServer(std::optional<std::filesystem::path> dir = std::nullopt)
        : TestServer("sftp_server.sh", std::move(dir)) {
        command("start");
    }

    std::string user() const { return "root"; }
    // Private keys (OpenSSH format; the public key beside each with ".pub").
    std::filesystem::path client_key() const { return dir() / "client_ed25519"; }
    std::filesystem::path client_pass_key() const { return dir() / "client_pass_ed25519"; }
    std::string client_pass_phrase() const { return read("client_pass_phrase"); }
    // "SHA256:" and the unpadded base64 of the host key's hash, as ssh-keygen -l shows it.
    std::string host_fingerprint() const { return read("host_fingerprint"); }
    std::string host_key_type() const { return read("host_key_type"); }

    // Gives the server a new host key and restarts it on the same port.
    bool rekey() { return command("rekey"); }
    // Starts the server again, after stop(), on its port with its keys.
    bool restart() { return command("restart"); }
};

enum class FtpMode { tls, plain };

// pure-ftpd with one virtual user, chrooted to home(). With FtpMode::tls it requires TLS for the
// login and for every transfer, with a certificate for 127.0.0.1 and localhost signed by
// ca_file(); with FtpMode::plain it offers no TLS.
class FtpsServer : public TestServer {
  public:
    explicit FtpsServer(FtpMode mode = FtpMode::tls,
                        std::optional<std::filesystem::path> dir = std::nullopt)
        : TestServer("ftps_server.sh", std::move(dir)) {
        command("start", {mode == FtpMode::tls ? "tls" : "plain"});
    }

    std::string user() const { return read("user"); }
    std::string password() const { return read("password"); }
    std::filesystem::path ca_file() const { return dir() / "ca.pem"; }
    // A CA of the same name that signed nothing here.
    std::filesystem::path wrong_ca_file() const { return dir() / "wrong_ca.pem"; }
    // The folder that the FTP path "/" is. The user runs as nobody: what a test makes there
    // as root needs give_to_user before the server may change it.
    std::filesystem::path home() const { return dir() / "home"; }

    // Hands `path` (and everything under it) to the FTP user, nobody.
    bool give_to_user(const std::filesystem::path& path) const {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            return false;
        const auto give = [&](const std::filesystem::path& p) {
            return ::lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
        };
        bool ok = give(path);
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            for (std::filesystem::recursive_directory_iterator it(path, error), end;
                 !error && it != end; it.increment(error))
                ok = give(it->path()) && ok;
        return ok && !error;
    }
};

// A tmpfs of `size` (e.g. "256k") mounted at `dir` while the object lives, writable by both
// servers' users: a remote disk that fills up. Needs root.
class SmallDisk {
  public:
    SmallDisk(std::filesystem::path dir, const std::string& size)
        : dir_(std::move(dir)), script_(servers_detail::script("small_disk.sh")) {
        failure_ = servers_detail::run(script_, {"mount", dir_.string(), size});
    }
    ~SmallDisk() {
        if (mounted())
            servers_detail::run(script_, {"umount", dir_.string()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path script_;
    std::string failure_;
};

} // namespace folio::test
