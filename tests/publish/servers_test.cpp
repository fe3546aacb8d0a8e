// The test servers themselves, checked with the curl program: what the publishing tests take
// for granted about them holds (keys, host fingerprint, TLS demands, a disk that fills up).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/servers.hpp"
#include "support/skip.hpp"

namespace fs = std::filesystem;
using folio::test::FtpMode;
using folio::test::FtpsServer;
using folio::test::SftpServer;
using folio::test::SmallDisk;
using folio::test::servers_detail::quoted;

namespace {

// curl's exit code for `arguments`, quietly, with no known_hosts or .curlrc of the user's.
int curl(const std::string& arguments) {
    // HOME points at a folder that does not exist, and -q, which curl honours only as its first
    // option, skips .curlrc. -sS keeps progress off, and all output is dropped because only the
    // exit code counts. Any status other than a normal exit gives -1, which no case expects.
    const std::string command = "HOME=/nonexistent curl -q -sS " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every test checks this first, so a machine without curl skips or fails with a reason instead of
// failing each upload.
bool have_curl() {
    return std::system("curl --version >/dev/null 2>&1") == 0;
}

fs::path file_of_size(const fs::path& path, std::size_t size) {
    // The stream is a temporary, so the file is closed and flushed before the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

// The public key is expected beside the private one, with .pub added to its name. `to` is
// absolute, so its leading slash follows the port directly.
std::string sftp_upload(const SftpServer& server, const fs::path& key, const fs::path& to) {
    return "--key " + quoted(key.string()) + " --pubkey " + quoted(key.string() + ".pub") +
           " sftp://root@127.0.0.1:" + std::to_string(server.port()) + quoted(to.string());
}

std::string pinned(const std::string& fingerprint) {
    // Cuts everything up to the first colon, which is the SHA256: prefix, because --hostpubsha256
    // takes the bare base64 digest. With no colon, npos + 1 wraps to 0 and the text is kept whole.
    return " --hostpubsha256 " + fingerprint.substr(fingerprint.find(':') + 1);
}

std::string ftp_url(const FtpsServer& server, const std::string& path) {
    return " -u " + server.user() + ":" + server.password() +
           " ftp://127.0.0.1:" + std::to_string(server.port()) + path;
}

} // namespace

TEST(TestServers, SftpTakesBothClientKeysAndServesTheHostKeyItNames) {
    if (!have_curl())
        FOLIO_SKIP_OR_FAIL("curl is not installed");
    SftpServer server;
    if (!server.started())
        FOLIO_SKIP_OR_FAIL(server.failure());
    EXPECT_EQ(server.host_key_type(), "ssh-ed25519");
    fs::create_directories(server.dir() / "remote");
    const fs::path file = file_of_size(server.dir() / "local.txt", 10);
    const std::string first_fingerprint = server.host_fingerprint();

    struct Case {
        const char* name;
        fs::path key;
        std::string options;
        int exit_code;
    };
    const std::string phrase = " --pass " + quoted(server.client_pass_phrase());
    // 67 is curl's login denied, since the encrypted key cannot be used without its passphrase. 60
    // is curl's failed verification. 43 characters is the length of an unpadded base64 SHA-256, so
    // the wrong pin is well-formed yet matches no key.
    const std::vector<Case> cases = {
        {"key without passphrase", server.client_key(), pinned(first_fingerprint), 0},
        {"key with passphrase", server.client_pass_key(), phrase + pinned(first_fingerprint), 0},
        {"passphrase missing", server.client_pass_key(), pinned(first_fingerprint), 67},
        {"another host key pinned", server.client_key(), pinned("SHA256:" + std::string(43, 'A')),
         60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = server.dir() / "remote" / "sent.txt";
        // Removed first so the existence check reflects this case alone: a file must exist exactly
        // when curl succeeds.
        fs::remove(target);
        EXPECT_EQ(curl(c.options + " -T " + quoted(file.string()) + " " +
                       sftp_upload(server, c.key, target)),
                  c.exit_code);
        EXPECT_EQ(fs::exists(target), c.exit_code == 0);
    }

    // A new host key on the same port: the old fingerprint no longer fits, the new one does.
    const int port = server.port();
    // The port stays the same, so a client holding the first fingerprint reaches the same address
    // and must be refused.
    ASSERT_TRUE(server.rekey()) << server.failure();
    EXPECT_EQ(server.port(), port);
    EXPECT_NE(server.host_fingerprint(), first_fingerprint);
    const std::string upload =
        " -T " + quoted(file.string()) + " " +
        sftp_upload(server, server.client_key(), server.dir() / "remote" / "after.txt");
    EXPECT_EQ(curl(pinned(first_fingerprint) + upload), 60);
    EXPECT_EQ(curl(pinned(server.host_fingerprint()) + upload), 0);
}

TEST(TestServers, FtpsDemandsTlsAndItsOwnCaAndThePlainServerOffersNone) {
    if (!have_curl())
        FOLIO_SKIP_OR_FAIL("curl is not installed");
    FtpsServer tls(FtpMode::tls);
    if (!tls.started())
        FOLIO_SKIP_OR_FAIL(tls.failure());
    FtpsServer plain(FtpMode::plain);
    // Only the first server may skip. Once it has started, the machine can run these servers, so a
    // failure of the second counts as a real failure.
    ASSERT_TRUE(plain.started()) << plain.failure();
    const folio::test::TempDir local;
    const fs::path file = file_of_size(local / "local.txt", 10);

    struct Case {
        const char* name;
        const FtpsServer& server;
        std::string options;
        int exit_code;
    };
    const std::string ca = " --cacert " + quoted(tls.ca_file().string());
    // --ssl-reqd demands TLS on both the control and the data connection. With --ftp-ssl-control
    // only the login is encrypted, and the server's refusal of a plain transfer shows as 25,
    // upload failed. 60 is a certificate the given CA does not vouch for, and 64 is curl's report
    // that the TLS it required was not offered.
    const std::vector<Case> cases = {
        {"TLS with the server's CA", tls, "--ssl-reqd" + ca, 0},
        // The server answers the login with 421, which curl reports as a time-out.
        {"no TLS", tls, "", 28},
        {"TLS for the login only", tls, "--ftp-ssl-control" + ca, 25},
        {"another CA", tls, "--ssl-reqd --cacert " + quoted(tls.wrong_ca_file().string()), 60},
        {"TLS asked of the plain server", plain, "--ssl-reqd", 64},
        {"plain FTP", plain, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = c.server.home() / "sent.txt";
        fs::remove(target);
        EXPECT_EQ(curl(c.options + " -T " + quoted(file.string()) + ftp_url(c.server, "/sent.txt")),
                  c.exit_code);
        EXPECT_EQ(fs::exists(target), c.exit_code == 0);
    }
}

TEST(TestServers, SmallDiskFillsUpUnderBothServers) {
    if (!have_curl())
        FOLIO_SKIP_OR_FAIL("curl is not installed");
    SftpServer sftp;
    if (!sftp.started())
        FOLIO_SKIP_OR_FAIL(sftp.failure());
    FtpsServer ftps;
    ASSERT_TRUE(ftps.started()) << ftps.failure();
    const SmallDisk sftp_disk(sftp.dir() / "full", "256k");
    if (!sftp_disk.mounted())
        FOLIO_SKIP_OR_FAIL(sftp_disk.failure());
    const SmallDisk ftps_disk(ftps.home() / "full", "256k");
    ASSERT_TRUE(ftps_disk.mounted()) << ftps_disk.failure();
    const folio::test::TempDir local;
    const fs::path small = file_of_size(local / "small", 1000);
    // 1 << 20 is 1048576 bytes, four times the 256k disk, while 1000 bytes fit easily.
    const fs::path large = file_of_size(local / "large", 1 << 20);

    const std::string ftps_options = "--ssl-reqd --cacert " + quoted(ftps.ca_file().string());
    // Both servers write under full/, where each one's small disk is mounted. The SFTP path is
    // absolute under the server's folder, and the FTP one is relative to its home. Success must
    // match whether the file fits, so an overflowing upload reported as complete fails the test.
    for (const auto& [file, fits] : {std::pair{small, true}, std::pair{large, false}}) {
        SCOPED_TRACE(file.filename().string());
        const std::string name = "/full/" + file.filename().string();
        // -k lets curl accept the host key without a pin, since this test is about the disk.
        EXPECT_EQ(curl("-k -T " + quoted(file.string()) + " " +
                       sftp_upload(sftp, sftp.client_key(), sftp.dir().string() + name)) == 0,
                  fits);
        EXPECT_EQ(curl(ftps_options + " -T " + quoted(file.string()) + ftp_url(ftps, name)) == 0,
                  fits);
    }
}
