#include "project/store.hpp"

#include <csignal>
#include <fstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

class StoreTest : public testing::Test {
  protected:
    StoreTest() : store({root / "web", root / "fallback"}) { fs::create_directories(root / "web"); }

    fs::path project() {
        fs::create_directories(root / "project");
        return root / "project";
    }

    // Opens the project folder with `file` as its projekt.json (none when empty) and returns what
    // the store printed meanwhile.
    std::string open_with(const std::string& file) {
        if (!file.empty())
            write_text(project() / "projekt.json", file);
        testing::internal::CaptureStdout();
        store.open_folder(project());
        return testing::internal::GetCapturedStdout();
    }

    Json document() {
        std::lock_guard lock(store.mutex());
        return store.state().data;
    }

    std::string saved_file() { return read_file(root / "project" / "projekt.json"); }

    test::TempDir root_dir;
    const fs::path& root = root_dir.path();
    Store store;
};

TEST_F(StoreTest, OpeningAFolderWithoutProjectFile) {
    EXPECT_TRUE(store.select_working_directory([&] { return std::optional(project()); }));
    EXPECT_TRUE(fs::is_directory(root / "project/kepek"));
    EXPECT_TRUE(fs::is_directory(root / "project/munkaim"));
    EXPECT_FALSE(fs::exists(root / "project/projekt.json"));
    std::string css = read_file(root / "project/style.css");
    EXPECT_THAT(css, HasSubstr("font-family: 'Segoe UI', sans-serif;"));
    EXPECT_THAT(css, HasSubstr("background: #222222;"));
    EXPECT_EQ(read_file(root / "web/preview.css"), css);
    EXPECT_EQ(store.preview_css_path(), root / "web/preview.css");
    EXPECT_EQ(store.get_project_data(), default_data());
    EXPECT_TRUE(store.project_open());
}

TEST_F(StoreTest, CancelledDialogChangesNothing) {
    EXPECT_FALSE(store.select_working_directory([] { return std::optional<fs::path>(); }));
    EXPECT_TRUE(store.work_dir().empty());
    EXPECT_FALSE(store.project_open());
}

TEST_F(StoreTest, NothingIsWrittenBeforeAFolderIsOpen) {
    Json changed = default_data();
    changed["site_title"] = "Changed";
    auto revision = store.revision();
    try {
        store.save_project_data(changed);
        FAIL() << "the save went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No project folder is open");
    }
    EXPECT_EQ(document(), default_data());
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(store.repair_project_data_manual(),
              Json({{"success", false}, {"message", "No project folder is open"}}));
    EXPECT_TRUE(fs::is_empty(root / "web"));
}

TEST_F(StoreTest, SavingTheDefaultDocument) {
    open_with("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.save_project_data(store.get_project_data()), "Saved successfully!");
    EXPECT_EQ(store.save_project_data(store.get_project_data()), "Saved successfully!");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Security] Removing ai_settings from project data (should be in localStorage "
                   "only)\n");
    std::string file = saved_file();
    EXPECT_THAT(file, HasSubstr("\"site_title\": \"Minta Portf\\u00f3li\\u00f3\""));
    EXPECT_EQ(file.back(), '}');
    Json saved = parse_json(file);
    EXPECT_EQ(keys_of(saved),
              (std::vector<std::string>{"site_title", "site_subtitle", "site_description",
                                        "footer_text", "email", "projects", "theme", "font",
                                        "pages", "page_titles", "page_descriptions", "page_order",
                                        "page_hidden", "blocks_data"}));
}

TEST_F(StoreTest, SaveRefusesADocumentThatIsNotAnObject) {
    open_with("");
    EXPECT_THROW(store.save_project_data(Json::array()), std::runtime_error);
    EXPECT_EQ(document(), default_data());
    EXPECT_FALSE(fs::exists(root / "project/projekt.json"));
}

TEST_F(StoreTest, UnknownKeysAndFieldsSurviveSaveAndLoad) {
    open_with("");
    Json data = store.get_project_data();
    data["editor_only"] = {{"zoom", 1.5}, {"list", Json::array()}};
    data["pages"]["index"].push_back("text_1");
    data["blocks_data"]["text_1"] = {{"type", "text"}, {"id", "text_1"}, {"future_field", nullptr}};
    store.save_project_data(data);

    Store reopened({root / "web", root / "fallback"});
    reopened.open_folder(project());
    Json loaded = reopened.get_project_data();
    EXPECT_EQ(loaded["editor_only"], data["editor_only"]);
    EXPECT_EQ(loaded["blocks_data"]["text_1"], data["blocks_data"]["text_1"]);
    loaded.erase("ai_settings");
    EXPECT_EQ(saved_file(), to_file_form(loaded));
}

TEST_F(StoreTest, LoadMergesOverTheDocumentInMemory) {
    open_with(
        R"({"site_title": "Első", "pages": {"index": []}, "page_titles": {"index": "Home"}})");
    Json data = document();
    EXPECT_EQ(data["site_title"], "Első");
    EXPECT_EQ(data["page_descriptions"], default_data()["page_descriptions"]);
    EXPECT_EQ(data["page_order"], Json::array({"index"}));
    EXPECT_TRUE(data.contains("ai_settings"));

    // A second folder: its file merges over the first project's values; the current page stays.
    store.set_current_page("nowhere");
    fs::create_directories(root / "second");
    write_text(root / "second/projekt.json", R"({"theme": "Light"})");
    store.open_folder(root / "second");
    EXPECT_EQ(document()["site_title"], "Első");
    EXPECT_EQ(store.get_current_page(), "nowhere");
    EXPECT_THAT(read_file(root / "second/style.css"), HasSubstr("background: #f4f4f4;"));

    // A folder without projekt.json keeps the whole document.
    fs::create_directories(root / "third");
    Json before = document();
    store.open_folder(root / "third");
    EXPECT_EQ(document(), before);
}

TEST_F(StoreTest, LoadNormalisesThePageLists) {
    struct Case {
        const char* name;
        const char* file;
        Json order;
        Json titles;
    };
    const Case cases[] = {
        {"order names a missing page",
         R"({"pages": {"index": [], "rolam": []},
            "page_order": ["rolam", "gone"]})",
         {"rolam", "index"},
         default_data()["page_titles"]},
        {"empty order",
         R"({"pages": {"b": [], "a": []}, "page_order": [], "page_titles": {}})",
         {"b", "a"},
         Json::object()},
        {"repeats kept",
         R"({"pages": {"index": [], "x": []}, "page_order": ["x", "x"]})",
         {"x", "x", "index"},
         default_data()["page_titles"]},
        {"no pages, no titles", R"({"page_titles": null, "pages": null})", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Store fresh({root / "web", root / "fallback"});
        write_text(project() / "projekt.json", c.file);
        fresh.open_folder(project());
        std::lock_guard lock(fresh.mutex());
        const Json& data = fresh.state().data;
        if (c.order.is_null()) {
            // pages that is not an object ends the load after the merge, silently.
            EXPECT_TRUE(data["pages"].is_null()) << c.name;
            EXPECT_THROW(fresh.get_project_data(), std::runtime_error) << c.name;
            continue;
        }
        EXPECT_EQ(data["page_order"], c.order) << c.name;
        EXPECT_EQ(data["page_titles"], c.titles) << c.name;
        EXPECT_EQ(data["page_hidden"], Json::object()) << c.name;
    }
}

TEST_F(StoreTest, MissingPagesAndTitlesAreMade) {
    open_with(R"({"site_title": "x", "pages": {"galeria": [], "ősz": [], "index": []}})");
    Json data = document();
    // The file has pages, so the defaults' titles stay (no page_titles in the file).
    EXPECT_EQ(data["page_titles"], default_data()["page_titles"]);

    Store fresh({root / "web", root / "fallback"});
    {
        std::lock_guard lock(fresh.mutex());
        fresh.state().data.erase("page_titles");
        fresh.state().data.erase("pages");
    }
    write_text(project() / "projekt.json", R"({"pages": {"galeria": [], "ősz": [], "ABC": []}})");
    fresh.open_folder(project());
    std::lock_guard lock(fresh.mutex());
    EXPECT_EQ(fresh.state().data["page_titles"],
              Json({{"galeria", "Galeria"}, {"ősz", "Ősz"}, {"ABC", "Abc"}}));
}

TEST_F(StoreTest, FetchNormalisesOrderAndBlockDefaults) {
    open_with(R"({
        "pages": {"index": ["c1", "g1", "g2", "missing", 7]},
        "blocks_data": {"c1": {"type": "container", "id": "c1"},
                        "g1": {"type": "photo_grid", "id": "g1"},
                        "g2": {"type": "photo_grid", "id": "g2", "grid_layout": "column"},
                        "unlisted": {"type": "container", "id": "unlisted"}}})");
    {
        std::lock_guard lock(store.mutex());
        store.state().data["page_order"] = {"index", "gone"};
    }
    auto revision = store.revision();
    Json data = store.get_project_data();
    // Every page is named, so the stray entry stays.
    EXPECT_EQ(data["page_order"], Json::array({"index", "gone"}));
    EXPECT_EQ(data["blocks_data"]["c1"].dump(),
              R"({"type":"container","id":"c1","container_items":[],"container_layout":"row",)"
              R"("container_gap":"20px","container_height":0})");
    EXPECT_EQ(data["blocks_data"]["g1"]["grid_layout"], "row");
    EXPECT_EQ(data["blocks_data"]["g2"]["grid_layout"], "column");
    EXPECT_FALSE(data["blocks_data"]["unlisted"].contains("container_items"));
    EXPECT_GT(store.revision(), revision);
    revision = store.revision();
    EXPECT_EQ(store.get_project_data(), data);
    EXPECT_EQ(store.revision(), revision) << "a fetch that changes nothing is no change";

    {
        std::lock_guard lock(store.mutex());
        store.state().data["pages"]["rolam"] = Json::array();
    }
    EXPECT_EQ(store.get_project_data()["page_order"], Json::array({"index", "rolam"}));
}

TEST_F(StoreTest, UnreadableProjectFilesLeaveTheDocumentAlone) {
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"site_title\": "},
        {"invalid UTF-8", "{\"site_title\": \"\xc3\x28\"}"},
        {"100,000 levels", "{\"site_title\": " + std::string(100000, '[')},
        {"a directory", ""},
    };
    for (const auto& [name, text] : cases) {
        fs::remove_all(project() / "projekt.json");
        if (std::string(name) == "a directory")
            fs::create_directories(project() / "projekt.json");
        std::string out = open_with(text);
        EXPECT_EQ(out, "") << name;
        EXPECT_EQ(document(), default_data()) << name;
    }
    fs::remove_all(project() / "projekt.json");
    std::string out = open_with(R"([{"site_title": "array"}])");
    EXPECT_THAT(out, HasSubstr("[Data Repair Error] "));
    EXPECT_EQ(document(), default_data());
}

TEST_F(StoreTest, LoadsALargeDocumentOfLongTexts) {
    Json data = default_data();
    std::string text(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) {
        std::string id = "text_" + std::to_string(i);
        data["pages"]["index"].push_back(id);
        data["blocks_data"][id] = {{"type", "text"}, {"id", id}, {"text", text}};
    }
    open_with(to_file_form(data));
    EXPECT_EQ(document()["blocks_data"].size(), 50u);
}

TEST(Repair, RebuildsDamagedBlockMaps) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
        std::string printed;
    };
    const Case cases[] = {
        {"stray document key", R"({"blocks_data": {"site_title": "Lost", "b1": {"type": "text"}}})",
         R"({"blocks_data":{"b1":{"type":"text"}},"site_title":"Lost"})",
         "[Data Repair] Moved 'site_title' from blocks_data to top-level\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 1 clean blocks\n"},
        {"document key already at the top",
         R"({"theme": "Light", "blocks_data": {"theme": "Dark", "b1": {"id": "b1"}}})",
         R"({"theme":"Light","blocks_data":{"b1":{"id":"b1"}}})",
         "[Data Repair] Corruption detected, rebuilding blocks_data with 1 clean blocks\n"},
        {"nested block map",
         R"({"blocks_data": {"a": {"type": "text"}, "blocks_data": {"b": {"type": "x"},
             "c": {"id": "c"}, "n": 5}}})",
         R"({"blocks_data":{"a":{"type":"text"},"b":{"type":"x"},"c":{"id":"c"}}})",
         "[Data Repair] Found nested blocks_data, merging 3 blocks\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 3 clean blocks\n"},
        {"healthy map with a stray number", R"({"blocks_data": {"a": {"type": "text"}, "n": 5}})",
         R"({"blocks_data":{"a":{"type":"text"},"n":5}})", ""},
        {"pages rebuilt",
         R"({"pages": {"junk": 1, "wrapped": {"index": ["a"], "rolam": [], "x": 3}},
             "blocks_data": {"id": "oops"}})",
         R"({"pages":{"index":["a"],"rolam":[]},"blocks_data":{},"id":"oops"})",
         "[Data Repair] Moved 'id' from blocks_data to top-level\n"
         "[Data Repair] Corruption detected, rebuilding blocks_data with 0 clean blocks\n"
         "[Data Repair] Fixed corrupted pages structure\n"},
        {"block map not an object", R"({"blocks_data": []})", R"({"blocks_data":[]})",
         "[Data Repair] blocks_data is not a dict, skipping repair\n"},
        {"no block map", R"({"site_title": "x"})", R"({"site_title":"x"})", ""},
    };
    for (const auto& c : cases) {
        Json data = parse_json(c.input);
        testing::internal::CaptureStdout();
        repair_corrupted_project_data(data);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(data.dump(), c.output) << c.name;
    }
}

TEST_F(StoreTest, ManualRepairSavesAndReports) {
    open_with("");
    {
        std::lock_guard lock(store.mutex());
        store.state().data.erase("footer_text");
        store.state().data["blocks_data"] = {{"footer_text", "lost"}, {"b", {{"type", "text"}}}};
    }
    testing::internal::CaptureStdout();
    Json result = store.repair_project_data_manual();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Json({{"success", true},
                            {"message", "Data structure repaired and saved successfully"}}));
    EXPECT_THAT(out, HasSubstr("[Manual Repair] Starting data repair...\n"));
    EXPECT_THAT(out, HasSubstr("Moved 'footer_text'"));
    Json saved = parse_json(saved_file());
    EXPECT_EQ(saved["footer_text"], "lost");
    EXPECT_EQ(saved["blocks_data"], Json({{"b", {{"type", "text"}}}}));

    // A healthy document is saved again and reported the same way.
    EXPECT_EQ(store.repair_project_data_manual()["success"], true);

    std::lock_guard lock(store.mutex());
    store.state().data = Json::object();
    EXPECT_EQ(store.repair_project_data_manual(),
              Json({{"success", false}, {"message", "No project loaded"}}));
}

TEST_F(StoreTest, CurrentPageIsStoredAsGiven) {
    store.set_current_page("nincs-ilyen");
    EXPECT_EQ(store.get_current_page(), "nincs-ilyen");
}

TEST_F(StoreTest, RevisionsGuardAgainstLostEdits) {
    open_with("");
    Json state = store.get_project_state();
    EXPECT_EQ(state["folder"], (root / "project").string());
    EXPECT_EQ(state["current_page"], "index");
    auto base = state["revision"].get<std::uint64_t>();

    Json mine = state["document"];
    mine["site_title"] = "Mine";
    Json saved = store.save_project_revision(mine, base);
    EXPECT_EQ(saved["success"], true);
    EXPECT_GT(saved["revision"].get<std::uint64_t>(), base);

    // Someone else saves meanwhile: a save from the old revision is refused and reports theirs.
    Json theirs = store.get_project_data();
    theirs["site_title"] = "Theirs";
    store.save_project_data(theirs);
    Json conflict = store.save_project_revision(mine, saved["revision"].get<std::uint64_t>());
    EXPECT_EQ(conflict["success"], false);
    EXPECT_EQ(conflict["conflict"], true);
    EXPECT_EQ(conflict["document"]["site_title"], "Theirs");
    EXPECT_EQ(conflict["revision"], store.revision());
    EXPECT_EQ(parse_json(saved_file())["site_title"], "Theirs");
}

TEST_F(StoreTest, PreviewGoesToTheFallbackWhenTheWebFolderIsNotWritable) {
    fs::remove_all(root / "web");
    write_text(root / "web", "a file where the folder should be");
    open_with("");
    EXPECT_EQ(store.preview_css_path(), root / "fallback/preview.css");
    EXPECT_EQ(read_file(root / "fallback/preview.css"), read_file(root / "project/style.css"));
}

// Mounts a small tmpfs for the project so that a save can run out of space. Needs root.
class FullDiskTest : public StoreTest {
  protected:
    void SetUp() override {
        if (::mount("tmpfs", project().c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(project().c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

TEST_F(FullDiskTest, FailedSaveLeavesThePreviousFileWhole) {
    open_with("");
    Json data = store.get_project_data();
    data["site_title"] = "Before";
    store.save_project_data(data);
    std::string before = saved_file();

    data["site_title"] = "After";
    data["filler"] = std::string(400 * 1024, 'x');
    EXPECT_THROW(store.save_project_data(data), std::runtime_error);
    EXPECT_EQ(saved_file(), before);
    for (const auto& entry : fs::directory_iterator(project()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp")));
    // The document in memory holds the new edit, for the next save to write.
    EXPECT_EQ(document()["site_title"], "After");
}

TEST_F(StoreTest, KilledSaveLeavesOldOrNewFileNeverATornOne) {
    open_with("");
    Json a = default_data();
    a.erase("ai_settings");
    for (int i = 0; i < 3000; ++i) {
        std::string id = "text_" + std::to_string(i);
        a["pages"]["index"].push_back(id);
        a["blocks_data"][id] = {{"type", "text"}, {"id", id}, {"text", std::string(200, 'a')}};
    }
    Json b = a;
    b["site_title"] = "B";
    store.save_project_data(a);
    const std::string file_a = to_file_form(a), file_b = to_file_form(b);

    for (int round = 0; round < 8; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Store writer({root / "web", root / "fallback"});
            writer.open_folder(project());
            for (int i = 0;; ++i)
                writer.save_project_data(i % 2 ? a : b);
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::string now = saved_file();
        EXPECT_TRUE(now == file_a || now == file_b) << "torn file in round " << round;
    }
}

} // namespace
} // namespace folio::project
