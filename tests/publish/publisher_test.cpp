// Publishing runs to each kind of target (a folder, a real SFTP server and a real FTPS server on
// loopback): only the site's files arrive, a rerun sends what changed, earlier files the site
// dropped are removed and nobody else's are, and a run cut off part-way resumes with nothing
// lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_write.hpp"
#include "common/sha256.hpp"
#include "publish/manifest.hpp"
#include "publish/publisher.hpp"
#include "publish/target.hpp"
#include "site/generation.hpp"
#include "support/pictures.hpp"
#include "support/servers.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::publish {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Registered during static initialisation, so gtest owns the environment and sets it up before any
// test in this file runs; the pointer is kept only to make that registration happen.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new folio::test::ImageLibraryEnvironment);

// Every file below `folder`, "/"-separated, sorted.
Strings files_below(const fs::path& folder) {
    Strings files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // Paths are made relative to `folder` and written with "/" whatever the platform, so
            // they compare directly with the entries of SITE.
            files.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    // Sorting makes the result independent of the order the directory is walked in; only regular
    // files count, so empty folders left behind never show up.
    std::sort(files.begin(), files.end());
    return files;
}

// Plan lists hold either [path, size] pairs (upload, replace) or bare paths (delete); this takes
// the path from either form, e.g. ["index.html", 2048] gives "index.html" and "rolam.html" stays
// "rolam.html".
Strings column(const Json& list) {
    Strings out;
    for (const auto& entry : list) {
        out.push_back(entry.is_array() ? entry[0].get<std::string>() : entry.get<std::string>());
    }
    return out;
}

// A Remote that gives up after `budget` files, as a connection lost part-way would.
class FailingRemote : public Remote {
  public:
    // Wraps a real remote; `budget` counts the puts still allowed, and removals are passed through
    // without being counted.
    FailingRemote(std::unique_ptr<Remote> inner, int budget)
        : inner_(std::move(inner)), budget_(budget) {}
    void put(const fs::path& local, const std::string& path) override {
        // Post-decrement: with a budget of 4 the first four puts see 4, 3, 2, 1 and go through,
        // and the fifth sees 0 and throws; every later put throws too, since the count keeps
        // falling.
        if (budget_-- <= 0) {
            throw PublishError("host_unreachable", "The connection to the server was lost", path);
        }
        inner_->put(local, path);
    }
    void remove(const std::string& path) override { inner_->remove(path); }

  private:
    std::unique_ptr<Remote> inner_;
    int budget_;
};

// The known_hosts line that trusts the test server's host key.
std::string known_hosts_line(const test::SftpServer& server) {
    // The .pub file holds type, key and comment separated by spaces; only the first two fields are
    // read, and the comment is dropped.
    std::istringstream pub(read_file(server.dir() / "host_ed25519.pub"));
    std::string type, key;
    pub >> type >> key;
    // The host name comes from known_host_name, the same form the publisher looks up, so the
    // server's key is trusted before the first connection.
    return known_host_name("127.0.0.1", server.port()) + " " + type + " " + key + "\n";
}

// Fixture parameterised by target kind; each test builds one project in `root` and publishes it to
// the target that GetParam names.
class Publishing : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // eredeti-nem-kell.jpg and projekt.json lie in the project but no generated page sends
        // them, so neither appears in SITE.
        test::make_picture(root / "kepek/borito.jpg", 900, 600);
        test::make_picture(root / "kepek/eredeti-nem-kell.jpg", 900, 600);
        test::make_picture(root / "munkaim/eskuvok/cover.jpg", 700, 500);
        write_file_atomic(root / "projekt.json", "{}");
        target.kind = GetParam();
        // For a folder and for SFTP on loopback, the remote path is also a local path, so
        // `site_folder` can be the same string.
        if (target.kind == "folder") {
            target.remote_path = (web / "site").string();
            site_folder = target.remote_path;
        } else if (target.kind == "sftp") {
            sftp.emplace();
            // A server that did not start skips the test or fails it, as FOLIO_SKIP_OR_FAIL
            // decides.
            if (!sftp->started()) {
                FOLIO_SKIP_OR_FAIL(sftp->failure());
            }
            target.host = "127.0.0.1";
            target.port = sftp->port();
            target.user = sftp->user();
            target.key_file = sftp->client_key().string();
            target.remote_path = (sftp->dir() / "site").string();
            site_folder = target.remote_path;
            // The known_hosts file is written before any publish, so these runs pass the host-key
            // check; refusing keys is tested on its own elsewhere.
            access.known_hosts = web / "known_hosts";
            write_file_atomic(access.known_hosts, known_hosts_line(*sftp));
        } else {
            ftps.emplace();
            if (!ftps->started()) {
                FOLIO_SKIP_OR_FAIL(ftps->failure());
            }
            target.host = "127.0.0.1";
            target.port = ftps->port();
            target.user = ftps->user();
            target.ca_file = ftps->ca_file().string();
            // FTP paths are taken from the server user's home, so "/site" on the server is
            // home()/site on this machine.
            target.remote_path = "/site";
            access.secret = ftps->password();
            site_folder = ftps->home() / "site";
        }
    }

    // Puts a file at the place published to as its owner would (the FTP server's user).
    void hand_put(const std::string& path, const std::string& content) {
        fs::create_directories((site() / path).parent_path());
        write_file_atomic(site() / path, content);
        // Only on FTPS is the site folder handed to the server's user after the write, so the
        // server meets the file as one of its user's own.
        if (ftps) {
            ftps->give_to_user(site());
        }
    }

    // The document has two pages: index (a hero with kepek/borito.jpg and a gallery) and rolam
    // (one text block holding `about`), so changing `about` changes rolam.html alone.
    Json document(const std::string& about) const {
        return {
            {"site_title", "Minta"},
            {"projects", {"Esküvők"}},
            {"page_order", {"index", "rolam"}},
            {"page_titles", {{"index", "Kezdőlap"}, {"rolam", "Rólam"}}},
            {"pages", {{"index", {"hero", "munkak"}}, {"rolam", {"szoveg"}}}},
            {"blocks_data",
             {{"hero", {{"type", "hero"}, {"image", "kepek/borito.jpg"}}},
              {"munkak", {{"type", "gallery"}}},
              {"szoveg", {{"type", "text"}, {"text", about}}}}},
        };
    }

    void generate(const Json& doc) {
        // Generator output is captured only to keep the log quiet; the returned message is what
        // gets checked.
        testing::internal::CaptureStdout();
        const std::string message = site::generate_website(root.path(), doc);
        testing::internal::GetCapturedStdout();
        // rfind at position 0 tests that the message starts with "Website generated"; a failed
        // ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(message.rfind("Website generated", 0), 0u) << message;
    }

    // A budget of -1 publishes through the real remote; any budget of 0 or more wraps it in
    // FailingRemote, so that many puts succeed before the connection "drops".
    Json publish(PublishOptions options = {}, int budget = -1) {
        testing::internal::CaptureStdout();
        const Json answer = publish_site(
            root.path(), target, options,
            [&] {
                // The remote is opened inside the factory that publish_site calls, so `budget` is
                // read when the factory runs.
                auto remote = target.kind == "folder" ? open_folder_remote(target.remote_path)
                                                      : open_server_remote(target, access);
                return budget < 0 ? std::move(remote)
                                  : std::make_unique<FailingRemote>(std::move(remote), budget);
            },
            {}, on_progress);
        // Output is kept in `console` so failing assertions can print it.
        console = testing::internal::GetCapturedStdout();
        return answer;
    }

    fs::path site() const { return site_folder; }

    test::TempDir root;
    test::TempDir web;
    std::optional<test::SftpServer> sftp;
    // Only the server matching the parameter is ever created; `ftps` being set also tells hand_put
    // to hand ownership over.
    std::optional<test::FtpsServer> ftps;
    Target target;
    ServerAccess access;
    fs::path site_folder; // where the published files lie on this machine
    std::string console;
    // Empty unless a test sets it, as the server-stopping test does.
    PublishProgressFn on_progress;
};

// The name generator uses the parameter itself, so tests appear as e.g.
// Targets/Publishing.OnlyTheSiteArrives…/sftp.
INSTANTIATE_TEST_SUITE_P(Targets, Publishing, ::testing::Values("folder", "sftp", "ftps"),
                         [](const auto& info) { return info.param; });

// The expected site, sorted as files_below returns it; only borito.jpg has an 800-wide version.
const Strings SITE = {
    "favicon.svg",
    "index.html",
    "lightbox.js",
    "munkaim/eskuvok/eskuvok.html",
    "rolam.html",
    "sitemap.xml",
    "smal/480/kepek/borito.jpg",
    "smal/480/munkaim/eskuvok/cover.jpg",
    "smal/800/kepek/borito.jpg",
    "style.css",
};

TEST_P(Publishing, OnlyTheSiteArrivesAndARerunSendsOnlyWhatChanged) {
    // Before any generation the run refuses with not_generated and creates nothing at the target.
    const Json before = publish();
    EXPECT_EQ(before["success"], false);
    EXPECT_EQ(before["code"], "not_generated");
    EXPECT_FALSE(fs::exists(site()));

    generate(document("Fotós vagyok."));
    // The dry run says what would go, in upload order, and sends nothing.
    const Json plan = publish({.dry_run = true});
    ASSERT_EQ(plan["success"], true) << plan.dump();
    // The upload order sends the icon and pictures first, then the stylesheet and script, then the
    // pages and the sitemap last; this differs from the sorted SITE.
    EXPECT_EQ(
        column(plan["upload"]),
        (Strings{"favicon.svg", "smal/480/kepek/borito.jpg", "smal/480/munkaim/eskuvok/cover.jpg",
                 "smal/800/kepek/borito.jpg", "style.css", "lightbox.js", "index.html",
                 "munkaim/eskuvok/eskuvok.html", "rolam.html", "sitemap.xml"}));
    // Entry 1 is smal/480/kepek/borito.jpg, and its size is the local file's size.
    EXPECT_EQ(plan["upload"][1][1], fs::file_size(root / "smal/480/kepek/borito.jpg"));
    EXPECT_EQ(plan["replace"], Json::array());
    EXPECT_EQ(plan["delete"], Json::array());
    EXPECT_EQ(plan["unchanged"], 0);
    EXPECT_FALSE(fs::exists(site()));

    const Json first = publish();
    ASSERT_EQ(first["success"], true) << first.dump() << console;
    EXPECT_EQ(first["uploaded"], SITE.size());
    EXPECT_EQ(first["replaced"], 0);
    // `bytes` must equal the sum of the local sizes of exactly the SITE files.
    EXPECT_EQ(first["bytes"].get<std::uint64_t>(), [&] {
        std::uint64_t total = 0;
        for (const auto& file : SITE) {
            total += fs::file_size(root / file);
        }
        return total;
    }());
    EXPECT_EQ(files_below(site()), SITE);
    EXPECT_EQ(read_file(site() / "rolam.html"), read_file(root / "rolam.html"));

    // Nothing changed: nothing sent.
    const auto page_time = fs::last_write_time(site() / "index.html");
    const Json again = publish();
    EXPECT_EQ(again["uploaded"], 0);
    EXPECT_EQ(again["replaced"], 0);
    EXPECT_EQ(again["unchanged"], SITE.size());
    EXPECT_EQ(fs::last_write_time(site() / "index.html"), page_time);

    // One changed page: that page alone goes again.
    generate(document("Fotós és utazó vagyok."));
    // After only `about` changes, the dry run names rolam.html alone under replace.
    const Json changed = publish({.dry_run = true});
    EXPECT_EQ(column(changed["replace"]), (Strings{"rolam.html"}));
    const Json third = publish();
    EXPECT_EQ(third["replaced"], 1);
    EXPECT_EQ(third["uploaded"], 0);
    EXPECT_NE(read_file(site() / "rolam.html").find("utazó"), std::string::npos);

    // `full` sends everything again.
    EXPECT_EQ(publish({.full = true})["replaced"], SITE.size());
}

TEST_P(Publishing, FilesTheSiteDroppedAreRemovedAndNobodyElsesAre) {
    generate(document("x"));
    ASSERT_EQ(publish()["success"], true);
    // This file was never sent by the publisher, so it is absent from the manifest and has to
    // survive the deletion pass.
    hand_put("kezzel-feltoltve.pdf", "the person's own file");

    Json smaller = document("x");
    // The rolam page is dropped from order and pages; its szoveg block stays in blocks_data but no
    // page uses it any more.
    smaller["page_order"] = {"index"};
    smaller["pages"].erase("rolam");
    generate(smaller);
    const Json plan = publish({.dry_run = true});
    // Deletions are listed as bare paths, not [path, size] pairs.
    EXPECT_EQ(plan["delete"], Json::array({"rolam.html"}));
    const Json answer = publish();
    EXPECT_EQ(answer["deleted"], 1);
    EXPECT_FALSE(fs::exists(site() / "rolam.html"));
    EXPECT_TRUE(fs::exists(site() / "kezzel-feltoltve.pdf"));
    // rolam.html still lies in the project folder, but no page names it any more.
    EXPECT_TRUE(fs::exists(root / "rolam.html"));
    // The record for this target no longer holds rolam.html, so later runs will not try to delete
    // it again.
    EXPECT_EQ(read_manifest(root.path(), target_id(target)).count("rolam.html"), 0u);
}

TEST_P(Publishing, ARunCutOffPartWayResumesWithNothingLost) {
    generate(document("x"));
    // Budget 4: favicon.svg, the two 480 pictures and the 800 picture arrive, and the fifth put,
    // style.css, throws.
    const Json cut = publish({}, 4);
    EXPECT_EQ(cut["success"], false);
    EXPECT_EQ(cut["code"], "host_unreachable");
    EXPECT_EQ(cut["path"], "style.css") << "the fifth file in upload order";
    // The four files that arrived are recorded, whole, and no temporary is left.
    const Manifest recorded = read_manifest(root.path(), target_id(target));
    EXPECT_EQ(recorded.size(), 4u);
    // Exactly four files on the target: any temporary left behind would be counted here as a
    // fifth.
    EXPECT_EQ(files_below(site()).size(), 4u);

    const Json resumed = publish();
    ASSERT_EQ(resumed["success"], true) << resumed.dump();
    // The resumed run sends the remaining six files and counts the four recorded ones as
    // unchanged.
    EXPECT_EQ(resumed["uploaded"], SITE.size() - 4);
    EXPECT_EQ(resumed["unchanged"], 4);
    EXPECT_EQ(files_below(site()), SITE);

    // A temporary left by a run killed mid-file is replaced by the next upload of that file.
    hand_put(".index.html.folio-part", "half a page");
    EXPECT_EQ(publish({.full = true})["success"], true);
    EXPECT_EQ(files_below(site()), SITE);

    // One left by a run killed mid-file is named in the record, and removed by the next run
    // even when its file is no longer part of the site.
    hand_put("regi/.oldal.html.folio-part", "half a page");
    // The fourth argument records an in-flight temporary whose file regi/.oldal.html is in no page
    // of the site.
    write_manifest(root.path(), target_id(target), read_manifest(root.path(), target_id(target)),
                   "regi/.oldal.html.folio-part");
    EXPECT_EQ(publish()["success"], true);
    EXPECT_FALSE(fs::exists(site() / "regi/.oldal.html.folio-part"));
    // Starts as "?" so the check below proves read_manifest wrote the in-flight name, cleared to
    // "" after a successful run.
    std::string in_flight = "?";
    read_manifest(root.path(), target_id(target), &in_flight);
    EXPECT_EQ(in_flight, "");
}

TEST_P(Publishing, AFullDiskIsSaidAndEveryFileRecordedArrivedWhole) {
    // A download that the site links to, larger than the disk.
    std::string pdf(300 * 1024, '\0');
    std::uint32_t noise = 12345;
    for (char& c : pdf) {
        noise = noise * 1664525u + 1013904223u;
        c = static_cast<char>(noise >> 24);
    }
    fs::create_directories(root / "letoltes");
    write_file_atomic(root / "letoltes/portfolio.pdf", pdf);
    Json doc = document("x");
    doc["blocks_data"]["szoveg"] = {
        {"type", "html"}, {"html_code", "<a href=\"letoltes/portfolio.pdf\">Portfólió</a>"}};
    generate(doc);
    fs::create_directories(site());
    // The small disk is mounted over the site folder, so the pictures fit but the PDF cannot.
    test::SmallDisk disk(site(), "192k");
    if (!disk.mounted()) {
        FOLIO_SKIP_OR_FAIL(disk.failure());
    }

    const Json answer = publish();
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["code"], "remote_full") << answer << console;
    EXPECT_EQ(answer["path"], "letoltes/portfolio.pdf");
    const Manifest recorded = read_manifest(root.path(), target_id(target));
    // Only files that arrived are recorded: the four earliest in upload order.
    EXPECT_EQ(recorded.size(), 4u) << "the pictures and the icon, which went first";
    // Each recorded hash must match the file on disk, so no partly written file is ever recorded.
    for (const auto& [path, file] : recorded) {
        EXPECT_EQ(sha256_file(site() / path).sha256, file.sha256) << path;
    }
    // The PDF that did not fit leaves nothing behind, not even a partial file.
    EXPECT_FALSE(fs::exists(site() / "letoltes/portfolio.pdf"));
}

// The same, with servers that can be stopped part-way.
class PublishingToServers : public Publishing {};
// SFTP only, since the test below stops and restarts the SFTP server through `sftp`.
INSTANTIATE_TEST_SUITE_P(Servers, PublishingToServers, ::testing::Values("sftp"),
                         [](const auto& info) { return info.param; });

TEST_P(PublishingToServers, AServerStoppedPartWayGetsTheRestOnTheNextRun) {
    generate(document("x"));
    on_progress = [&](const PublishProgress& step) {
        // Stops the server once, after the third upload; the started() check keeps later progress
        // calls from stopping it again.
        if (step.stage == "upload" && step.done == 3 && sftp->started()) {
            sftp->stop();
        }
    };
    const Json cut = publish();
    EXPECT_EQ(cut["success"], false);
    // Which code comes depends on where the lost connection is noticed, so either is accepted.
    EXPECT_TRUE(cut["code"] == "host_unreachable" || cut["code"] == "transfer_failed") << cut;
    const Manifest recorded = read_manifest(root.path(), target_id(target));
    EXPECT_EQ(recorded.size(), 3u);
    for (const auto& [path, file] : recorded) {
        EXPECT_EQ(sha256_file(site() / path).sha256, file.sha256) << path;
    }

    // The callback is cleared before the retry, or the resumed run would be stopped as well.
    on_progress = {};
    ASSERT_TRUE(sftp->restart()) << sftp->failure();
    const Json resumed = publish();
    ASSERT_EQ(resumed["success"], true) << resumed << console;
    // Seven files remain to send, and the three recorded ones are unchanged.
    EXPECT_EQ(resumed["uploaded"], SITE.size() - 3);
    EXPECT_EQ(resumed["unchanged"], 3);
    EXPECT_EQ(files_below(site()), SITE);
}

TEST_P(Publishing, SkippedFilesAndStaleSitesAreSaid) {
    Json doc = document("x");
    // The html block links projekt.json, which the publisher reports as skipped rather than
    // sending.
    doc["blocks_data"]["szoveg"] = {{"type", "html"},
                                    {"html_code", "<a href=\"projekt.json\">adatok</a>"}};
    generate(doc);
    const Json answer = publish({.dry_run = true, .stale = true});
    EXPECT_EQ(answer["stale"], true);
    EXPECT_EQ(answer["skipped"],
              Json::array({Json::array({"projekt.json", "the project document"})}));
    EXPECT_EQ(answer["skipped_codes"], Json::array({"project_document"}));
    // A file the preparation refuses is skipped, never sent as it is.
    testing::internal::CaptureStdout();
    // The fifth argument prepares each file: index.html comes back with no path, a reason and a
    // code, and every other file is sent from the project as it is.
    const Json refused = publish_site(
        root.path(), target, {}, [&] { return open_folder_remote(target.remote_path); },
        [](const fs::path& from, std::string_view path) {
            if (path == "index.html") {
                return FileToSend{{}, "cannot remove its metadata", "no_copy"};
            }
            return FileToSend{from / path, "", ""};
        });
    testing::internal::GetCapturedStdout();
    // A refused file does not fail the run; it is left out and reported.
    EXPECT_EQ(refused["success"], true);
    EXPECT_FALSE(fs::exists(site() / "index.html"));
    EXPECT_NE(refused["skipped"].dump().find("cannot remove its metadata"), std::string::npos);
    // The codes add up: project_document from the link, then no_copy from the refusal.
    EXPECT_EQ(refused["skipped_codes"], Json::array({"project_document", "no_copy"}));
}

// A phone's small picture and video, both with the place they were taken, published as
// originals: they arrive without it, and the person's own files keep it.
TEST_P(Publishing, OriginalsArriveWithoutThePlaceTheyWereTaken) {
    // 300 by 200, small enough to be sent as the original rather than only as resized copies.
    test::make_picture(root / "kepek/kicsi.jpg", 300, 200);
    {
        auto image = Exiv2::ImageFactory::open((root / "kepek/kicsi.jpg").string());
        image->readMetadata();
        // A fresh ExifData holding only a GPS latitude replaces the picture's metadata.
        Exiv2::ExifData exif;
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "47/1 29/1 52/1";
        image->setExifData(exif);
        image->writeMetadata();
    }
    const fs::path video = root / "munkaim/eskuvok/film.mp4";
    // One second of generated video carrying a location and a title; the title is a text easy to
    // search for in the raw bytes.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "testsrc=duration=1:size=64x48:rate=5 -c:v mpeg4 -metadata "
                           "location=+47.4979+019.0402/ -metadata title=Balaton-nyar-2026 '" +
                           video.string() + "'")
                              .c_str()),
              0);
    Json doc = document("x");
    doc["blocks_data"]["szoveg"] = {{"type", "image"}, {"image", "kepek/kicsi.jpg"}};
    generate(doc);
    const Json answer = publish();
    ASSERT_EQ(answer["success"], true) << answer << console;

    // True when the latitude tag is present in the file's EXIF.
    auto gps_of = [](const fs::path& file) {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        return image->exifData().findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) !=
               image->exifData().end();
    };
    EXPECT_FALSE(gps_of(site() / "kepek/kicsi.jpg"));
    EXPECT_TRUE(gps_of(root / "kepek/kicsi.jpg"));
    ASSERT_TRUE(fs::exists(site() / "munkaim/eskuvok/film.mp4"));
    // The title's text must not occur anywhere in the published bytes, while the project's copy
    // still holds it.
    EXPECT_EQ(read_file(site() / "munkaim/eskuvok/film.mp4").find("Balaton-nyar"),
              std::string::npos);
    EXPECT_NE(read_file(video).find("Balaton-nyar"), std::string::npos);
}

// Each case is a target record and the problem check_target should report ("" for none), with the
// member it names.
TEST(PublishTarget, RecordsAreCheckedAndKeptForTheOwnerOnly) {
    test::TempDir root;
    // What is wrong ("" for nothing) and the member it concerns.
    const struct {
        Json record;
        std::string problem;
        std::string field;
    } cases[] = {
        {{{"kind", "folder"}, {"remote_path", "/srv/web"}}, "", ""},
        {{{"kind", "folder"}, {"remote_path", "web"}}, "not_absolute", "remote_path"},
        {{{"kind", "folder"}, {"remote_path", (root / "export").string()}},
         "inside_project",
         "remote_path"},
        {{{"kind", "sftp"}, {"host", "example.org"}, {"user", "anna"}, {"remote_path", "www"}},
         "",
         ""},
        {{{"kind", "sftp"}, {"host", ""}}, "no_host", "host"},
        {{{"kind", "ftps"}, {"host", "a b"}}, "bad_host", "host"},
        {{{"kind", "ftp"}, {"host", "example.org"}, {"port", 70000}}, "bad_port", "port"},
        {{{"kind", "sftp"},
          {"host", "example.org"},
          {"user", "anna"},
          {"remote_path", "www/../.."}},
         "climbs",
         "remote_path"},
        {{{"kind", "webdav"}, {"host", "example.org"}}, "unknown_kind", "kind"},
        {{{"kind", "sftp"}, {"host", "example.org"}, {"remote_path", "www"}}, "no_user", "user"},
        {{{"kind", "ftp"}, {"host", "example.org"}}, "", ""},
        {{{"kind", "ftps"}, {"host", "example.org"}, {"user", "anna\r\nDELE index.html"}},
         "control_characters",
         "user"},
        {{{"kind", "ftps"}, {"host", "example.org"}, {"remote_path", "www\nRMD www"}},
         "control_characters",
         "remote_path"},
    };
    for (const auto& c : cases) {
        const auto problem = check_target(target_from_json(c.record), root.path());
        // ASSERT rather than EXPECT: on a mismatch the fields below would be read from an empty
        // optional.
        ASSERT_EQ(problem.has_value(), !c.problem.empty()) << c.record.dump();
        if (problem) {
            EXPECT_EQ(problem->code, "bad_target");
            EXPECT_EQ(problem->problem, c.problem) << c.record.dump();
            EXPECT_EQ(problem->field, c.field) << c.record.dump();
        }
    }
    // A port given as a string is refused while the record is being read, before any check runs.
    try {
        target_from_json({{"kind", "sftp"}, {"port", "22"}});
        ADD_FAILURE() << "a port given as a text was taken";
    } catch (const BadTargetRecord& e) {
        EXPECT_EQ(e.field, "port");
    }

    // cases[3], the valid SFTP record, is written and read back unchanged.
    Target target = target_from_json(cases[3].record);
    write_target(root.path(), target);
    EXPECT_EQ(read_target(root.path()), target);
    struct stat st {};
    ASSERT_EQ(::stat((root / ".folio/publish.json").c_str(), &st), 0);
    // Only the owner may read or write the stored record (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The manifest's name follows the whole address; the usual port counts as written.
    Target same = target;
    // The record gives no port, and an explicit 22 yields the same id, so the default port counts
    // as written.
    same.port = 22;
    EXPECT_EQ(target_id(same), target_id(target));
    same.remote_path = "www2";
    EXPECT_NE(target_id(same), target_id(target));
    // Ids are 16 characters long, whatever the address.
    EXPECT_EQ(target_id(target).size(), 16u);
    // Writing nullopt removes the record, and reading it back then gives nullopt.
    write_target(root.path(), std::nullopt);
    EXPECT_EQ(read_target(root.path()), std::nullopt);
}

} // namespace
} // namespace folio::publish
