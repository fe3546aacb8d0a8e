// Publishing through the bridge to a folder and to a real SFTP server: the target kept for the
// project, its passphrase kept apart from it, the host key trusted only when the person says so,
// the run in the background with its progress, only the site's files arriving, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include "fixture.hpp"
#include "support/pictures.hpp"
#include "support/servers.hpp"
#include "support/skip.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Registered while the test binary initialises statically, so Google Test owns the environment and
// runs its set-up once before the first test here; the pointer is kept only so that the
// registration takes place.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// Every regular file under `folder`, relative to it with forward slashes, sorted so the list
// compares equal to the dry run's plan whatever order the walk took. Folders themselves are left
// out, and the iterator throws if `folder` does not exist.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Each test runs its own program and opens one page to it; `web` is a temporary folder outside the
// project that folder targets point into.
class PublishServer : public ServerTest {
  protected:
    void SetUp() override {
        // Secrets go to the file, never to a keyring of the person running the tests.
        start({{"DBUS_SESSION_BUS_ADDRESS", ""}});
        ws = connect();
    }

    // A home page with a cover picture; `pictures` more pictures in a photo grid.
    void fill_project(int pictures = 0) {
        // The cover is always written; the grid pictures are larger and numbered from 0, so
        // `fill_project(8)` gives `kep0.jpg` to `kep7.jpg`.
        make_picture(project / "kepek/borito.jpg", 900, 600);
        json document = ws->result("get_project_data");
        json grid = json::array();
        for (int i = 0; i < pictures; ++i) {
            const std::string name = "kepek/kep" + std::to_string(i) + ".jpg";
            make_picture(project / name, 2400, 1600);
            grid.push_back(name);
        }
        document["blocks_data"]["hero"] = {
            {"type", "hero"}, {"id", "hero"}, {"image", "kepek/borito.jpg"}};
        document["blocks_data"]["racs"] = {
            {"type", "photo_grid"}, {"id", "racs"}, {"images", grid}};
        document["pages"]["index"] = json::array({"hero", "racs"});
        // An ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(ws->result("save_project_data", json::array({document})), "Saved successfully!");
    }

    // The publish runs in the background, hence the 60 s wait. Only the `result` member is
    // returned, so an error answer gives null and the test's checks on it fail.
    json publish(bool dry_run = false) {
        return ws->call("publish_site", json::array({dry_run}), std::chrono::seconds(60))["result"];
    }

    TempDir web;
    std::unique_ptr<WsClient> ws;
};

TEST_F(PublishServer, TheSitePublishedToAFolderHoldsOnlyTheSitesFiles) {
    EXPECT_EQ(publish()["code"], "no_folder");
    open_project(*ws);
    fill_project();
    EXPECT_EQ(ws->result("get_publish_target"), (json{{"kind", nullptr}}));
    EXPECT_EQ(publish()["code"], "no_target");

    // Targets that cannot be used are refused with their reason; nothing is stored.
    const fs::path site = web.path() / "kozzetett-webhely";
    // The record, what is wrong with it and the member it concerns.
    const std::tuple<json, std::string, std::string> refused[] = {
        {{{"kind", "folder"}, {"remote_path", (project / "ki").string()}},
         "inside_project",
         "remote_path"},
        {{{"kind", "folder"}, {"remote_path", "relativ"}}, "not_absolute", "remote_path"},
        {{{"kind", "gopher"}, {"host", "example.org"}}, "unknown_kind", "kind"},
        {{{"kind", "ftp"}, {"host", "example.org"}, {"port", "21"}}, "wrong_type", "port"},
    };
    // Each refused record must name both its problem and the member at fault, and the check after
    // the loop shows none of them was kept.
    for (const auto& [bad, problem, field] : refused) {
        const json answer = ws->result("set_publish_target", json::array({bad}));
        EXPECT_EQ(answer["success"], false) << bad;
        EXPECT_EQ(answer["code"], "bad_target") << bad;
        EXPECT_EQ(answer["problem"], problem) << bad;
        EXPECT_EQ(answer["field"], field) << bad;
    }
    EXPECT_EQ(ws->result("get_publish_target")["kind"], nullptr);
    const json target = {{"kind", "folder"}, {"remote_path", site.string()}};
    EXPECT_EQ(ws->result("set_publish_target", json::array({target}))["success"], true);
    const json stored = ws->result("get_publish_target");
    EXPECT_EQ(stored["kind"], "folder");
    EXPECT_EQ(stored["remote_path"], site.string());
    EXPECT_EQ(stored["has_secret"], false);
    EXPECT_EQ(stored["last_published"], nullptr);
    // The target is kept apart from the project's document, so its folder name must not appear in
    // that file.
    std::ifstream saved(project / "projekt.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}).find("kozzetett-webhely"),
              std::string::npos)
        << "the target never goes into the document";

    // Publishing needs a generated site first.
    EXPECT_EQ(publish()["code"], "not_generated");
    ASSERT_EQ(ws->result("generate_website"),
              "Website generated successfully in:\n" + project.string());

    // A dry run only plans: each `upload` entry starts with the file's path, and the target folder
    // is not created.
    const json plan = publish(true);
    ASSERT_EQ(plan["success"], true) << plan;
    std::vector<std::string> planned;
    for (const auto& entry : plan["upload"]) {
        planned.push_back(entry[0]);
    }
    std::sort(planned.begin(), planned.end());
    EXPECT_FALSE(fs::exists(site));

    // The real run must send exactly the planned files, no more and no fewer.
    const json answer = publish();
    ASSERT_EQ(answer["success"], true) << answer << folio->output();
    EXPECT_EQ(answer["uploaded"], planned.size());
    EXPECT_EQ(files_below(site), planned);
    for (const char* file :
         {"index.html", "style.css", "lightbox.js", "sitemap.xml", "smal/800/kepek/borito.jpg"}) {
        EXPECT_TRUE(fs::exists(site / file)) << file;
    }
    // The document and the source pictures stay behind; only the generated files go out.
    for (const char* file : {"projekt.json", "kepek/borito.jpg"}) {
        EXPECT_FALSE(fs::exists(site / file)) << file;
    }
    // The last progress of the run came before its answer.
    json last;
    // A zero wait drains only the notifications already queued, keeping the last progress record.
    while (const auto note = ws->next_notification(std::chrono::milliseconds(0))) {
        if ((*note)["method"] == "on_publish_progress") {
            last = (*note)["params"][0];
        }
    }
    EXPECT_EQ(last["stage"], "delete");
    EXPECT_EQ(last["done"], last["total"]);
    EXPECT_TRUE(ws->result("get_publish_target")["last_published"].is_string());

    // An edit since the generation: the answer says the site is stale.
    json document = ws->result("get_project_data");
    // Saving after the generation makes the generated site older than the document.
    document["site_title"] = "Új cím";
    ASSERT_EQ(ws->result("save_project_data", json::array({document})), "Saved successfully!");
    EXPECT_EQ(publish(true)["stale"], true);
}

TEST_F(PublishServer, AnSftpServerGetsTheSiteOnceThePersonTrustsItsKey) {
    SftpServer sftp;
    // When no SFTP server can be started, the test is skipped or fails, depending on how the tests
    // are run.
    if (!sftp.started()) {
        FOLIO_SKIP_OR_FAIL(sftp.failure());
    }
    open_project(*ws);
    fill_project();
    ASSERT_EQ(ws->result("generate_website"),
              "Website generated successfully in:\n" + project.string());
    const fs::path site = sftp.dir() / "site";
    const std::string passphrase = sftp.client_pass_phrase();
    const json target = {{"kind", "sftp"},
                         {"host", "127.0.0.1"},
                         {"port", sftp.port()},
                         {"user", sftp.user()},
                         {"remote_path", site.string()},
                         {"key_file", sftp.client_pass_key().string()}};
    // The passphrase is the second parameter, apart from the target record.
    ASSERT_EQ(ws->result("set_publish_target", json::array({target, passphrase}))["success"], true);
    const json stored = ws->result("get_publish_target");
    EXPECT_EQ(stored["has_secret"], true);
    EXPECT_EQ(stored.dump().find(passphrase), std::string::npos);
    const fs::path secrets = dir.path() / "run/config/folio/publish-secrets.json";
    ASSERT_TRUE(fs::exists(secrets));
    // Masking with `perms::all` drops the special bits, so the file must be readable and writable
    // by its owner alone.
    EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find(passphrase),
                      std::string::npos)
                << entry.path();
        }
    }

    // Unknown server: nothing is sent until the person trusts the key it showed.
    for (const char* operation : {"test_publish_target", "publish_site"}) {
        // Both the connection test and the publish are refused alike and show the key type and
        // fingerprint, so the page can ask the person to trust it.
        const json refused = ws->call(operation, json::array(), std::chrono::seconds(60))["result"];
        EXPECT_EQ(refused["code"], "unknown_host_key") << refused;
        EXPECT_EQ(refused["host_key"],
                  (json{{"type", "ssh-ed25519"}, {"fingerprint", sftp.host_fingerprint()}}));
    }
    EXPECT_FALSE(fs::exists(site));
    // Only the fingerprint the server really showed can be trusted.
    EXPECT_EQ(ws->result("trust_host_key", json::array({"SHA256:nem-ez"}))["success"], false);
    EXPECT_EQ(ws->result("trust_host_key", json::array({sftp.host_fingerprint()}))["success"],
              true);
    EXPECT_TRUE(fs::exists(dir.path() / "run/config/folio/known_hosts"));

    // The connection test leaves nothing behind; the run sends the site.
    EXPECT_EQ(ws->call("test_publish_target", json::array(), std::chrono::seconds(60))["result"],
              (json{{"success", true}}));
    // The connection test may create the target folder, but it leaves it empty.
    EXPECT_TRUE(fs::exists(site) && fs::is_empty(site));
    const json plan = publish(true);
    const json answer = publish();
    ASSERT_EQ(answer["success"], true) << answer << folio->output();
    EXPECT_EQ(answer["uploaded"], plan["upload"].size());
    EXPECT_TRUE(fs::exists(site / "index.html"));
    EXPECT_FALSE(fs::exists(site / "projekt.json"));
    EXPECT_EQ(folio->output().find(passphrase), std::string::npos) << "a line shows the secret";

    // The passphrase follows the target to another folder; "" deletes it.
    json moved = target;
    // A new target without a passphrase keeps the stored one; an empty passphrase removes it.
    moved["remote_path"] = (sftp.dir() / "masik").string();
    ASSERT_EQ(ws->result("set_publish_target", json::array({moved}))["success"], true);
    EXPECT_EQ(ws->result("get_publish_target")["has_secret"], true);
    ASSERT_EQ(ws->result("set_publish_target", json::array({moved, ""}))["success"], true);
    EXPECT_EQ(ws->result("get_publish_target")["has_secret"], false);
}

TEST_F(PublishServer, GenerationAndPublishingWaitForEachOther) {
    open_project(*ws);
    fill_project(8);
    ASSERT_EQ(
        ws->result("set_publish_target",
                   json::array({{{"kind", "folder"},
                                 {"remote_path", (web.path() / "site").string()}}}))["success"],
        true);
    // A second page, because the first is busy waiting for its generation's answer.
    auto other = connect();
    // Sent without waiting for the answer, so the generation runs while the other page calls.
    ws->send_text(json{{"jsonrpc", "2.0"}, {"id", 700}, {"method", "generate_website"}}.dump());
    // The generation is under way (its variants take a while): a publish waits for it.
    for (int i = 0; i < 100 && !other->result("get_project_state").contains("generating"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const json refused = other->call("publish_site")["result"];
    EXPECT_EQ(refused["code"], "generation_running") << refused;
    // Notifications carry no `id`, so the first message with one is the generation's answer; each
    // read waits up to 120 s.
    for (;;) {
        const auto text = ws->receive(std::chrono::seconds(120));
        ASSERT_TRUE(text) << folio->output();
        if (json::parse(*text).contains("id")) {
            break;
        }
    }
    EXPECT_EQ(other->call("publish_site")["result"]["success"], true);
}

} // namespace
} // namespace folio::test
