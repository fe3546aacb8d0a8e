// Servers as publishing targets, against a real OpenSSH sshd and a real pure-ftpd on loopback:
// nothing is sent to an SFTP server whose host key the person has not trusted, or whose key
// changed; FTPS speaks TLS before the login and checks the certificate; logins that cannot work
// say so in words of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/atomic_write.hpp"
#include "publish/remote.hpp"
#include "support/servers.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::publish {
namespace {

namespace fs = std::filesystem;

// The code of the PublishError that opening `target` throws; "" when it opens.
struct Outcome {
    // Empty when the remote opened; otherwise the error's code, its detail and its message text.
    std::string code;
    Json detail;
    std::string message;
};

// The opened remote is discarded at once; only whether it opened and how it failed matter.
Outcome open_outcome(const Target& target, const ServerAccess& access) {
    try {
        open_server_remote(target, access);
        return {};
    } catch (const PublishError& e) {
        return {e.code, e.detail, e.what()};
    }
}

// Each test starts a fresh SFTP server and an empty config folder, so no host key is trusted at
// first.
class SftpTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.started()) {
            FOLIO_SKIP_OR_FAIL(server.failure());
        }
        target.kind = "sftp";
        target.host = "127.0.0.1";
        target.port = server.port();
        target.user = server.user();
        target.key_file = server.client_key().string();
        target.remote_path = (server.dir() / "site").string();
        // The file does not exist yet; trusting a key creates it.
        access.known_hosts = config / "folio" / "known_hosts";
        // Records the name and key of the last refused server, which the tests then trust.
        access.on_refused_key = [this](const std::string& name, const HostKey& key) {
            refused.emplace(name, key);
        };
    }

    // Puts one small file through a fresh connection.
    void put_one(const std::string& path) {
        // A small local file is rewritten before each put; each call opens a new connection, so
        // each put goes through the host-key check again.
        const fs::path local = config / "one.txt";
        write_file_atomic(local, "egy");
        open_server_remote(target, access)->put(local, path);
    }

    test::SftpServer server;
    test::TempDir config;
    Target target;
    ServerAccess access;
    std::optional<std::pair<std::string, HostKey>> refused;
};

TEST_F(SftpTarget, AServerIsTrustedOnlyWithTheKeyThePersonAcceptedAndAChangedKeyIsRefused) {
    // The first connection meets an unknown key, and the error carries its type and fingerprint.
    const Outcome unknown = open_outcome(target, access);
    EXPECT_EQ(unknown.code, "unknown_host_key") << unknown.message;
    EXPECT_EQ(unknown.detail["host_key"],
              Json({{"type", "ssh-ed25519"}, {"fingerprint", server.host_fingerprint()}}));
    EXPECT_FALSE(fs::exists(server.dir() / "site")) << "nothing is sent to an unknown server";
    ASSERT_TRUE(refused);
    // The refused name is in OpenSSH's bracketed form for a non-default port.
    EXPECT_EQ(refused->first, "[127.0.0.1]:" + std::to_string(server.port()));

    // Trusted: stored in OpenSSH's own form, which its tools read.
    KnownHosts(access.known_hosts).trust(refused->first, refused->second);
    put_one("a/b c.txt");
    EXPECT_EQ(read_file(server.dir() / "site/a/b c.txt"), "egy");
    // ssh-keygen -F exits with 0 only if it finds the host in the file, proving OpenSSH's tools
    // can read the stored entry.
    EXPECT_EQ(std::system(("ssh-keygen -F '" + refused->first + "' -f '" +
                           access.known_hosts.string() + "' >/dev/null")
                              .c_str()),
              0);

    // Replaced on the same port: refused, both keys named, until the new one is trusted.
    const std::string old_fingerprint = server.host_fingerprint();
    ASSERT_TRUE(server.rekey()) << server.failure();
    // Cleared so the check below sees the refusal made for the new key, not the earlier one.
    refused.reset();
    const Outcome changed = open_outcome(target, access);
    EXPECT_EQ(changed.code, "host_key_changed") << changed.message;
    EXPECT_EQ(changed.detail["host_key"]["fingerprint"], server.host_fingerprint());
    EXPECT_EQ(changed.detail["known_host_key"]["fingerprint"], old_fingerprint);
    ASSERT_TRUE(refused);
    // Trusting the new key replaces the old one; afterwards check reports the new key as known.
    KnownHosts(access.known_hosts).trust(refused->first, refused->second);
    EXPECT_EQ(open_outcome(target, access).code, "");
    EXPECT_EQ(KnownHosts(access.known_hosts).check(refused->first, refused->second),
              HostKeyMatch::known);
}

TEST_F(SftpTarget, LoginsThatCannotWorkAreSaidApart) {
    // The key is learned through a refused first connection, then trusted, so every case below
    // reaches the login step.
    KnownHosts(access.known_hosts).trust(known_host_name("127.0.0.1", server.port()), [&] {
        // Learn the key as a refused first connection shows it.
        open_outcome(target, access);
        return refused.value().second;
    }());
    // A fresh key the server has never been given.
    ASSERT_EQ(
        std::system(
            ("ssh-keygen -q -t ed25519 -N '' -f '" + (config / "stranger").string() + "'").c_str()),
        0);
    const struct {
        const char* name;
        std::string key_file;
        std::string secret;
        std::string host;
        int port;
        const char* code;
    } cases[] = {
        {"key without passphrase", server.client_key(), "", "127.0.0.1", server.port(), ""},
        {"key with its passphrase", server.client_pass_key(), server.client_pass_phrase(),
         "127.0.0.1", server.port(), ""},
        {"wrong passphrase", server.client_pass_key(), "nem ez", "127.0.0.1", server.port(),
         "auth_failed"},
        {"key the server does not know", config / "stranger", "", "127.0.0.1", server.port(),
         "auth_failed"},
        {"password, which the server refuses", "", "jelszo", "127.0.0.1", server.port(),
         "auth_failed"},
        {"key file that does not exist", config / "nincs", "", "127.0.0.1", server.port(),
         "auth_failed"},
        {"nobody listening", server.client_key(), "", "127.0.0.1", 1, "host_unreachable"},
        {"no such host", server.client_key(), "", "nincs-ilyen.invalid", 22, "host_unreachable"},
    };
    // Each case changes a copy of the fixture's target and access, so the cases do not affect one
    // another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target attempt = target;
        attempt.key_file = c.key_file;
        attempt.host = c.host;
        attempt.port = c.port;
        ServerAccess with = access;
        with.secret = c.secret;
        const Outcome outcome = open_outcome(attempt, with);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        // A passphrase or password must never show up in the error message.
        if (!c.secret.empty()) {
            EXPECT_EQ(outcome.message.find(c.secret), std::string::npos);
        }
    }
}

// Two servers, one demanding TLS and one plain; both must start, or the test is skipped or failed.
class FtpsTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.started()) {
            FOLIO_SKIP_OR_FAIL(server.failure());
        }
        if (!plain.started()) {
            FOLIO_SKIP_OR_FAIL(plain.failure());
        }
    }

    // The same address for either server; only the kind decides whether TLS is demanded.
    Target target_of(const test::FtpsServer& to, const std::string& kind) const {
        Target target;
        target.kind = kind;
        target.host = "127.0.0.1";
        target.port = to.port();
        target.user = to.user();
        target.ca_file = to.ca_file().string();
        target.remote_path = "/site";
        return target;
    }

    test::FtpsServer server{test::FtpMode::tls};
    test::FtpsServer plain{test::FtpMode::plain};
};

TEST_F(FtpsTarget, TlsComesBeforeThePasswordAndTheCertificateIsChecked) {
    const struct {
        const char* name;
        Target target;
        std::string password;
        const char* code;
    } cases[] = {
        {"TLS with the server's own authority", target_of(server, "ftps"), server.password(), ""},
        {"wrong password", target_of(server, "ftps"), "nem ez", "auth_failed"},
        {"certificate of another authority",
         [&] {
             auto t = target_of(server, "ftps");
             t.ca_file = server.wrong_ca_file().string();
             return t;
         }(),
         server.password(), "certificate_invalid"},
        {"no authority of its own: the system's do not know it",
         [&] {
             auto t = target_of(server, "ftps");
             t.ca_file.clear();
             return t;
         }(),
         server.password(), "certificate_invalid"},
        {"a server without TLS gets no password", target_of(plain, "ftps"), plain.password(),
         "tls_required"},
        {"plain FTP only when chosen", target_of(plain, "ftp"), plain.password(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerAccess access;
        access.secret = c.password;
        const Outcome outcome = open_outcome(c.target, access);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        // For every case, success or failure, the password must be absent from the message.
        EXPECT_EQ(outcome.message.find(c.password), std::string::npos);
    }
}

} // namespace
} // namespace folio::publish
