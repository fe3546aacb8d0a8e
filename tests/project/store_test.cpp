/*
 * Tests the project Store through a fixture that owns a temporary root and a Store whose observers
 * record every opening, save and change into vectors. Each test opens a project folder by writing
 * projekt.json and calling open_folder. It then reads the in-memory document under the store's
 * lock, checks the file on disk and compares the recorded observer calls. Together the tests cover
 * load normalisation, refused and failed saves and opens, moving aside a file that failed to load,
 * revision conflicts, and whole-file writes under a full disk or a killed writer.
 */
#include "project/store.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "project/pages.hpp"
#include "project/repair.hpp"
#include "support/child.hpp"
#include "support/read_only.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Binary mode writes the bytes unchanged, so invalid UTF-8 and an embedded NUL reach the file
// exactly; the temporary stream closes at the end of the statement, before any later open reads
// the file.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keys come in the order items() yields them, which is what the save test compares against its
// expected key list.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The names of the files set aside in `folder`, sorted.
std::vector<std::string> set_aside_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Only entries whose name starts with the set-aside prefix count, so projekt.json itself and
    // other files are ignored.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("projekt.json.unreadable-"))
            names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting makes two listings comparable with ==,
    // as the set-aside test does after a second save.
    std::sort(names.begin(), names.end());
    return names;
}

// The local time as the set-aside names write it.
std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    // localtime_r fills this caller-owned struct rather than a shared static one.
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // The result has fixed width and puts the most significant field first, 15 characters such as
    // 20240101-093005, so comparing two stamps as strings orders them by time.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Each test gets a fresh temporary root, a store wired to recording observers and a helper for
// read-only mounts.
class StoreTest : public testing::Test {
  protected:
    // root/web exists from the start, so a test can check that nothing was written into it.
    StoreTest() { fs::create_directories(root / "web"); }
    bool make_read_only(const fs::path& folder) { return read_only.make_read_only(folder); }

    // Creates the folder on every call, so it exists again after a test removes it with
    // remove_all.
    fs::path project() {
        fs::create_directories(root / "project");
        return root / "project";
    }

    // Opens the project folder with `file` as its projekt.json (none when empty) and returns what
    // the store printed meanwhile.
    std::string open_with(const std::string& file) {
        // With empty text no projekt.json is written, and a file left by an earlier step stays in
        // place.
        if (!file.empty())
            write_text(project() / "projekt.json", file);
        // Stdout is captured only around open_folder, so the returned text is just what the open
        // printed.
        testing::internal::CaptureStdout();
        store.open_folder(project());
        return testing::internal::GetCapturedStdout();
    }

    // Reads the raw state through lock(); the lock lives in `locked` until the copy is returned.
    Json document() {
        auto locked = store.lock();
        return locked.state().data;
    }

    std::string saved_file() { return read_file(root / "project" / "projekt.json"); }

    // What the store told its observers, in order. `refuse_open` makes the opening observer
    // throw; `fail_after_save` the saved one.
    struct Told {
        // Compared against literal strings in the tests, so it must match the observer lambdas
        // below.
        std::string what; // "opening" or "saved"
        fs::path folder;
        Json document;
    };
    // Appended by the observers in call order; tests index it to check which notification came
    // first.
    std::vector<Told> told;
    // Each change told, with how many of `told` came before it.
    struct Change {
        std::uint64_t revision;
        Json document;
        // The size of told when the change arrived, so a test can check that each change comes
        // after the observer call for the same step.
        std::size_t after;
    };
    std::vector<Change> changes;
    // Set by a test before an open; FailedOpenChangesNothing resets it before each case.
    bool refuse_open = false;
    bool fail_after_save = false;

    test::TempDir root_dir;
    // Declared after root_dir, so the reference binds to an already constructed object.
    const fs::path& root = root_dir.path();
    // The observers capture this and push into told and changes, which are declared earlier and
    // therefore outlive the store.
    Store store{StoreObservers{
        .opening =
            [this](const fs::path& folder, const Json& document) {
                // Throws before recording, so a refused opening leaves told unchanged.
                if (refuse_open)
                    throw std::runtime_error("refused");
                told.push_back({"opening", folder, document});
            },
        .saved =
            [this](const fs::path& folder, const Json& document) {
                // Records before throwing, so a save whose observer fails still appears in told.
                told.push_back({"saved", folder, document});
                if (fail_after_save)
                    throw std::runtime_error("what follows the save cannot follow");
            },
        .changed =
            [this](std::uint64_t revision, const Json& document) {
                // Captures told.size() at this moment, which yields the `after` count checked in
                // the observer test.
                changes.push_back({revision, document, told.size()});
            },
    }};
    // Declared last, so it is destroyed before the store and the temporary directory.
    test::ReadOnlyMounts read_only;
};

TEST_F(StoreTest, OpeningAFolderWithoutProjectFile) {
    // The lambda stands in for the folder dialog. The test expects kepek and munkaim to be
    // created, no projekt.json to be written, and exactly one opening notification carrying the
    // defaults.
    EXPECT_TRUE(store.select_working_directory([&] { return std::optional(project()); }));
    EXPECT_TRUE(fs::is_directory(root / "project/kepek"));
    EXPECT_TRUE(fs::is_directory(root / "project/munkaim"));
    EXPECT_FALSE(fs::exists(root / "project/projekt.json"));
    // The opening observer is given the folder and the document the open takes.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, "opening");
    EXPECT_EQ(told[0].folder, root / "project");
    EXPECT_EQ(told[0].document, default_data());
    EXPECT_EQ(store.get_project_data(), default_data());
    EXPECT_TRUE(store.project_open());
}

TEST_F(StoreTest, CancelledDialogChangesNothing) {
    // An empty optional is a cancelled dialog, so the call returns false and leaves work_dir
    // empty.
    EXPECT_FALSE(store.select_working_directory([] { return std::optional<fs::path>(); }));
    EXPECT_TRUE(store.work_dir().empty());
    EXPECT_FALSE(store.project_open());
}

TEST_F(StoreTest, NothingIsWrittenBeforeAFolderIsOpen) {
    Json changed = default_data();
    changed["site_title"] = "Changed";
    auto revision = store.revision();
    try {
        // Without an open folder the save must throw with this exact message, keep the document
        // and revision, and notify no observer.
        store.save_project_data(changed);
        FAIL() << "the save went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No project folder is open");
    }
    EXPECT_EQ(document(), default_data());
    EXPECT_EQ(store.revision(), revision);
    // The manual repair reports the same condition as a result object with code no_folder instead
    // of throwing.
    EXPECT_EQ(repair_project_data_manual(store), Json({{"success", false},
                                                       {"message", "No project folder is open"},
                                                       {"code", "no_folder"}}));
    EXPECT_TRUE(fs::is_empty(root / "web"));
    EXPECT_TRUE(told.empty());
}

TEST_F(StoreTest, SavingTheDefaultDocument) {
    open_with("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.save_project_data(store.get_project_data()), "Saved successfully!");
    EXPECT_EQ(store.save_project_data(store.get_project_data()), "Saved successfully!");
    std::string out = testing::internal::GetCapturedStdout();
    // Two saves run but exactly one line is expected, and the key list below shows ai_settings
    // absent from the written file.
    EXPECT_EQ(out, "[Security] Removing ai_settings from project data (should be in localStorage "
                   "only)\n");
    std::string file = saved_file();
    EXPECT_THAT(file, HasSubstr("\"site_title\": \"Minta Portf\\u00f3li\\u00f3\""));
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(file.back(), '}');
    Json saved = parse_json(file);
    // The written keys follow this fixed order, with ai_settings left out.
    EXPECT_EQ(keys_of(saved),
              (std::vector<std::string>{"site_title", "site_subtitle", "site_description",
                                        "footer_text", "email", "projects", "theme", "font",
                                        "pages", "page_titles", "page_descriptions", "page_order",
                                        "page_hidden", "blocks_data"}));
}

TEST_F(StoreTest, SaveRefusesDocumentsWithoutAnObjectOfPages) {
    open_with("");
    const auto revision = store.revision();
    Json no_pages = default_data();
    no_pages.erase("pages");
    // A top-level value that is not an object, or one whose pages is missing or not an object,
    // must be refused.
    const std::pair<const char*, Json> refused[] = {
        {"an array", Json::array()},
        {"a string", "text"},
        {"pages an array", {{"pages", Json::array({"index"})}}},
        {"pages a string", {{"pages", "index"}}},
        {"pages null", {{"pages", nullptr}}},
        {"no pages", no_pages},
    };
    for (const auto& [name, data] : refused) {
        EXPECT_THROW(store.save_project_data(data), std::runtime_error) << name;
        EXPECT_EQ(document(), default_data()) << name;
        EXPECT_EQ(store.revision(), revision) << name;
        // After each refused save the store must still hand out its document without throwing.
        EXPECT_NO_THROW(store.get_project_data()) << name;
    }
    // The refused saves never created a file, because open_with("") wrote none.
    EXPECT_FALSE(fs::exists(root / "project/projekt.json"));
}

TEST_F(StoreTest, UnknownKeysAndFieldsSurviveSaveAndLoad) {
    open_with("");
    Json data = store.get_project_data();
    data["editor_only"] = {{"zoom", 1.5}, {"list", Json::array()}};
    data["pages"]["index"].push_back("text_1");
    data["blocks_data"]["text_1"] = {{"type", "text"}, {"id", "text_1"}, {"future_field", nullptr}};
    store.save_project_data(data);

    // A second store with default observers reads back what the first one wrote.
    Store reopened;
    reopened.open_folder(project());
    Json loaded = reopened.get_project_data();
    EXPECT_EQ(loaded["editor_only"], data["editor_only"]);
    EXPECT_EQ(loaded["blocks_data"]["text_1"], data["blocks_data"]["text_1"]);
    // The loaded document carries ai_settings from the defaults, but the file does not, so the key
    // is dropped before comparing. The comparison shows that load followed by the file form
    // reproduces the saved file.
    loaded.erase("ai_settings");
    EXPECT_EQ(saved_file(), to_file_form(loaded));
}

TEST_F(StoreTest, EachOpenStartsFromTheDefaults) {
    auto revision = store.revision();
    open_with(
        R"({"site_title": "Első", "pages": {"index": []}, "page_titles": {"index": "Home"}})");
    // Each successful open raises the revision by exactly one.
    EXPECT_EQ(store.revision(), revision + 1);
    Json data = document();
    EXPECT_EQ(data["site_title"], "Első");
    EXPECT_EQ(data["page_descriptions"], default_data()["page_descriptions"]);
    // page_order is absent from the file, so it is built from the pages, here just index.
    EXPECT_EQ(data["page_order"], Json::array({"index"}));
    EXPECT_TRUE(data.contains("ai_settings"));

    // A second folder's file merges over the defaults, not over the first project; the current
    // page starts at index again.
    store.set_current_page("rolam");
    // The second folder's file sets only theme, so every other value must equal the defaults
    // rather than the first project's data.
    fs::create_directories(root / "second");
    write_text(root / "second/projekt.json", R"({"theme": "Light"})");
    revision = store.revision();
    store.open_folder(root / "second");
    EXPECT_EQ(store.revision(), revision + 1);
    Json expected = default_data();
    expected["theme"] = "Light";
    EXPECT_EQ(document(), expected);
    EXPECT_EQ(store.get_current_page(), "index");
    EXPECT_EQ(told.back().folder, root / "second");
    EXPECT_EQ(told.back().document, expected);

    // A folder without projekt.json holds the default document; reopening counts as an opening.
    const auto openings = store.openings();
    // Reopening the same folder still counts as one more opening.
    store.open_folder(root / "second");
    EXPECT_EQ(store.openings(), openings + 1);
    fs::create_directories(root / "third");
    store.set_current_page("rolam");
    store.open_folder(root / "third");
    EXPECT_EQ(document(), default_data());
    EXPECT_EQ(store.get_current_page(), "index");
}

TEST_F(StoreTest, LoadNormalisesThePageLists) {
    struct Case {
        const char* name;
        const char* file;
        Json order;
        Json titles;
    };
    // Worked cases: ["rolam","gone"] with pages index and rolam drops "gone" and appends "index",
    // giving rolam, index. An empty order takes the pages' own order b, a. Repeated names are
    // kept, and the page that is missing from the order is appended after them.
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
        // A new store for each case keeps state and load errors from carrying over between cases.
        Store fresh;
        write_text(project() / "projekt.json", c.file);
        fresh.open_folder(project());
        auto locked = fresh.lock();
        const Json& data = locked.state().data;
        if (c.order.is_null()) {
            // pages that is not an object ends the load after the merge, silently.
            EXPECT_TRUE(data["pages"].is_null()) << c.name;
            // With pages null, reads through get_project_data are expected to throw.
            EXPECT_THROW(fresh.get_project_data(), std::runtime_error) << c.name;
            continue;
        }
        EXPECT_EQ(data["page_order"], c.order) << c.name;
        EXPECT_EQ(data["page_titles"], c.titles) << c.name;
        // page_hidden is expected to be an empty object in every surviving case.
        EXPECT_EQ(data["page_hidden"], Json::object()) << c.name;
    }
}

TEST_F(StoreTest, MissingTitlesKeepTheDefaults) {
    open_with(R"({"site_title": "x", "pages": {"galeria": [], "ősz": [], "index": []}})");
    // The file has pages, so the defaults' titles stay (no page_titles in the file).
    EXPECT_EQ(document()["page_titles"], default_data()["page_titles"]);
}

TEST_F(StoreTest, LoadAndSaveNormaliseSoReadsChangeNothing) {
    // The index list names two blocks that do not exist ("missing" and the number 7), and
    // "unlisted" is in blocks_data but on no page.
    open_with(R"({
        "pages": {"index": ["c1", "g1", "g2", "missing", 7]},
        "blocks_data": {"c1": {"type": "container", "id": "c1"},
                        "g1": {"type": "photo_grid", "id": "g1"},
                        "g2": {"type": "photo_grid", "id": "g2", "grid_layout": "column"},
                        "unlisted": {"type": "container", "id": "unlisted"}}})");
    // Right after the load the document in memory is complete.
    Json loaded = document();
    // Missing container fields are appended after the block's own keys, in this order.
    EXPECT_EQ(loaded["blocks_data"]["c1"].dump(),
              R"({"type":"container","id":"c1","container_items":[],"container_layout":"row",)"
              R"("container_gap":"20px","container_height":0})");
    EXPECT_EQ(loaded["blocks_data"]["g1"]["grid_layout"], "row");
    EXPECT_EQ(loaded["blocks_data"]["g2"]["grid_layout"], "column");
    // A block that no page lists gets no default fields.
    EXPECT_FALSE(loaded["blocks_data"]["unlisted"].contains("container_items"));

    // Reads hand it out as it stands.
    auto revision = store.revision();
    EXPECT_EQ(store.get_project_data(), loaded);
    EXPECT_EQ(store.get_project_state()["document"], loaded);
    EXPECT_EQ(store.get_project_data(), loaded);
    EXPECT_EQ(document(), loaded);
    EXPECT_EQ(store.revision(), revision);

    // A save writes exactly what it was given, then completes the document in memory: an
    // order that names every page keeps its stray entry, a new container gets its fields.
    Json data = loaded;
    data.erase("ai_settings");
    // This order names every page, so the stray "gone" survives in memory as well as in the file.
    data["page_order"] = {"index", "gone"};
    data["pages"]["index"].push_back("c2");
    data["blocks_data"]["c2"] = {{"type", "container"}, {"id", "c2"}};
    store.save_project_data(data);
    EXPECT_EQ(store.revision(), revision + 1);
    // The file holds exactly the document passed to the save, not the completed one.
    EXPECT_EQ(saved_file(), to_file_form(data));
    Json after = document();
    EXPECT_EQ(after["page_order"], Json::array({"index", "gone"}));
    EXPECT_EQ(after["blocks_data"]["c2"]["container_gap"], "20px");
    EXPECT_EQ(store.get_project_data(), after);
    EXPECT_EQ(store.revision(), revision + 1);

    // An order that leaves a page out is completed, and its stray entry dropped.
    data["pages"]["rolam"] = Json::array();
    store.save_project_data(data);
    EXPECT_EQ(document()["page_order"], Json::array({"index", "rolam"}));
    EXPECT_EQ(parse_json(saved_file())["page_order"], Json::array({"index", "gone"}));
    EXPECT_EQ(store.revision(), revision + 2);
}

TEST_F(StoreTest, AFileThatFailsToLoadOpensTheDefaultsAndIsReported) {
    // Each case is a file that must fail to load: broken or empty JSON, bad UTF-8, 100,000 nested
    // arrays, text after a NUL, a bare number, or a directory in place of the file.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"site_title\": "},
        {"empty", ""},
        {"invalid UTF-8", "{\"site_title\": \"\xc3\x28\"}"},
        {"100,000 levels", "{\"site_title\": " + std::string(100000, '[')},
        {"text after a NUL", std::string("{}\0{\"site_title\": 1}", 20)},
        {"a number", "123"},
        {"a directory", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // remove_all clears the directory left by the last case as well as a plain file.
        fs::remove_all(project() / "projekt.json");
        if (std::string(name) == "a directory")
            fs::create_directories(project() / "projekt.json/inside");
        else
            write_text(project() / "projekt.json", text);
        // Setting the page to rolam first shows that a failed load still resets the current page
        // to index.
        store.set_current_page("rolam");
        testing::internal::CaptureStdout();
        store.open_folder(project());
        std::string out = testing::internal::GetCapturedStdout();
        // Only a value that is no object reaches the repair, which prints its error line.
        if (std::string(name) == "a number") {
            EXPECT_THAT(out, HasSubstr("[Data Repair Error] "));
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(document(), default_data());
        EXPECT_EQ(store.get_current_page(), "index");
        Json state = store.get_project_state();
        ASSERT_TRUE(state.contains("load_error"));
        // Each failed load must leave a non-empty load_error that matches store.load_error().
        EXPECT_FALSE(state["load_error"].get<std::string>().empty());
        EXPECT_EQ(state["load_error"], store.load_error());
        // Nothing is written over it by the open.
        if (std::string(name) != "a directory") {
            // The failed file stays as it was; the open neither rewrites nor moves it.
            EXPECT_EQ(read_file(project() / "projekt.json"), text);
        }
        EXPECT_TRUE(set_aside_in(project()).empty());
    }
    // A top-level value that is not an object also prints the repair's line.
    fs::remove_all(project() / "projekt.json");
    // An array at the top level is reported through the repair's error line, like the bare number
    // above.
    std::string out = open_with(R"([{"site_title": "array"}])");
    EXPECT_THAT(out, HasSubstr("[Data Repair Error] "));
    EXPECT_EQ(document(), default_data());
    EXPECT_TRUE(store.get_project_state().contains("load_error"));

    // A clean load reports nothing.
    fs::remove(project() / "projekt.json");
    open_with(R"({"site_title": "ok"})");
    EXPECT_FALSE(store.get_project_state().contains("load_error"));
    EXPECT_EQ(store.load_error(), "");
}

// Opening a FIFO for reading waits for a writer, and none comes.
TEST_F(StoreTest, AFifoNamedProjektJsonNeverBlocksTheOpen) {
    ASSERT_EQ(::mkfifo((project() / "projekt.json").c_str(), 0644), 0);
    // The open runs through test::run_in_child; the lambda returns 0 when the open finished and
    // recorded a load_error, and 1 when it finished without one.
    const int code = test::run_in_child([&] {
        Store child;
        child.open_folder(project());
        return child.load_error().empty() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "-14: the open waited for a writer; 1: no load_error";
}

// Each writer of projekt.json moves a file that failed to load aside before writing, once.
TEST_F(StoreTest, AFileThatFailedToLoadIsMovedAsideBeforeTheFirstWrite) {
    // Four separate entry points each write projekt.json, and each must move the damaged file
    // aside first.
    const std::pair<const char*, std::function<void(Store&)>> writers[] = {
        {"save", [](Store& s) { s.save_project_data(s.get_project_data()); }},
        {"add a page", [](Store& s) { add_new_page(s, "Új"); }},
        {"reorder", [](Store& s) { update_page_order(s, Json::array()); }},
        {"manual repair", [](Store& s) { repair_project_data_manual(s); }},
    };
    const std::string damaged = "{\"site_title\": \"Félkész";
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        // Removing the whole folder clears the set-aside files left by the previous writer.
        fs::remove_all(project());
        write_text(project() / "projekt.json", damaged);
        open_with("");
        const std::string error = store.load_error();
        ASSERT_FALSE(error.empty());

        // Stamps taken before and after the write bracket the time in the set-aside name.
        const std::string before = local_stamp();
        testing::internal::CaptureStdout();
        write(store);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string after = local_stamp();

        const auto aside = set_aside_in(project());
        ASSERT_EQ(aside.size(), 1u);
        const std::string stamp = aside[0].substr(std::string("projekt.json.unreadable-").size());
        EXPECT_EQ(stamp.size(), 15u) << aside[0];
        // The comparison works because the stamps have fixed width, with the most significant
        // field first.
        EXPECT_TRUE(before <= stamp && stamp <= after) << stamp << " is not local time now";
        EXPECT_EQ(read_file(project() / aside[0]), damaged);
        // The write is expected to print the set-aside file's name.
        EXPECT_THAT(out, HasSubstr(aside[0]));
        EXPECT_NO_THROW(parse_json(saved_file()));
        // The report stays until another folder is opened; later writes move nothing.
        EXPECT_EQ(store.get_project_state()["load_error"], error);
        // A second save must move nothing more, so the listing stays the same single name.
        store.save_project_data(store.get_project_data());
        EXPECT_EQ(set_aside_in(project()), aside);

        // Reopening now finds a valid file, so load_error is cleared.
        store.open_folder(project());
        EXPECT_FALSE(store.get_project_state().contains("load_error"));
    }

    // A folder standing at projekt.json is moved aside whole.
    fs::remove_all(project());
    // A directory with content sits where projekt.json should be, to check that the move keeps its
    // files.
    fs::create_directories(project() / "projekt.json/inside");
    write_text(project() / "projekt.json/inside/notes.txt", "mine");
    open_with("");
    store.save_project_data(store.get_project_data());
    const auto aside = set_aside_in(project());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(project() / aside[0] / "inside/notes.txt"), "mine");
    EXPECT_NO_THROW(parse_json(saved_file()));
}

// Every way an open can fail leaves the open project as it was: folder, document, current
// page, revision, load_error, and the pending move of its unreadable file.
TEST_F(StoreTest, FailedOpenChangesNothing) {
    // A damaged file gives the open project a load_error and a pending move, both of which every
    // failed open below must preserve.
    write_text(project() / "projekt.json", "{\"site_title\": ");
    open_with("");
    Json data = store.get_project_data();
    // This edit stays local until the save after the loop.
    data["site_title"] = "Nyitva";
    store.set_current_page("rolam");
    const Json before = document();
    const auto revision = store.revision();
    const auto openings = store.openings();
    const std::string error = store.load_error();
    const std::size_t changes_before = changes.size();

    // Each target folder holds a valid projekt.json, so an open that went through would visibly
    // change the document.
    auto other = [&](const char* name) {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        write_text(folder / "projekt.json", R"({"site_title": "Másik", "theme": "Light"})");
        return folder;
    };
    const std::pair<const char*, std::function<fs::path()>> failures[] = {
        {"a file named kepek",
         [&] {
             fs::path folder = other("kepek-file");
             // A plain file named kepek stands where the open expects a folder, so the open must
             // fail.
             write_text(folder / "kepek", "not a folder");
             return folder;
         }},
        {"an opening observer that refuses",
         [&] {
             refuse_open = true;
             return other("refused");
         }},
        {"a read-only folder",
         [&] {
             fs::path folder = other("read-only");
             // An empty path signals that the read-only mount could not be made, and the loop then
             // skips or fails the test.
             return make_read_only(folder) ? folder : fs::path();
         }},
    };
    for (const auto& [name, make] : failures) {
        SCOPED_TRACE(name);
        // Reset before each case, because the observer case sets it and a later case must not
        // inherit it.
        refuse_open = false;
        const fs::path folder = make();
        if (folder.empty())
            FOLIO_SKIP_OR_FAIL("bind mounts are not available: " << std::strerror(errno));
        EXPECT_ANY_THROW(store.open_folder(folder));
        // Both ways of opening are tried against the same failing folder.
        EXPECT_ANY_THROW(store.select_working_directory([&] { return std::optional(folder); }));
        EXPECT_EQ(store.work_dir(), project());
        EXPECT_EQ(document(), before);
        EXPECT_EQ(store.get_current_page(), "rolam");
        EXPECT_EQ(store.revision(), revision);
        EXPECT_EQ(store.openings(), openings);
        EXPECT_EQ(store.load_error(), error);
        // A failed open must not reach the changed observer either.
        EXPECT_EQ(changes.size(), changes_before);
    }
    refuse_open = false;
    // The file that failed to load is still moved aside before the next write.
    store.save_project_data(data);
    EXPECT_EQ(set_aside_in(project()).size(), 1u);
    EXPECT_EQ(parse_json(saved_file())["site_title"], "Nyitva");
}

TEST_F(StoreTest, OpenRemovesLeftoversOfAnInterruptedSave) {
    // A leftover temporary file of an interrupted save must be removed by the open, while an
    // unrelated file beside it is kept.
    write_text(project() / ".projekt.json.tmp-4242-0", "{\"torn");
    write_text(project() / "notes.txt", "mine");
    open_with("");
    EXPECT_FALSE(fs::exists(project() / ".projekt.json.tmp-4242-0"));
    EXPECT_EQ(read_file(project() / "notes.txt"), "mine");
}

TEST_F(StoreTest, TheObserversHearOfEachOpenAndEachSave) {
    open_with(R"({"site_title": "Első"})");
    Json data = store.get_project_data();
    data["site_title"] = "Második";
    store.save_project_data(data);
    const Json after_save = document();
    // add_new_page saves through the store and so produces the third saved notification; the
    // refused array save produces none.
    add_new_page(store, "Új"); // a DocumentEdit's save
    EXPECT_THROW(store.save_project_data(Json::array()), std::runtime_error);

    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].what, "opening");
    EXPECT_EQ(told[0].document["site_title"], "Első");
    EXPECT_EQ(told[1].what, "saved");
    EXPECT_EQ(told[1].document, after_save);
    EXPECT_EQ(told[2].what, "saved");
    EXPECT_EQ(told[2].document, document());
    for (const auto& each : told)
        EXPECT_EQ(each.folder, project());

    // Each change follows what it changed, with the revision the store then gives.
    ASSERT_EQ(changes.size(), 3u);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change must arrive right after its own opening or saved notification and carry the
        // same document.
        EXPECT_EQ(changes[i].after, i + 1);
        EXPECT_EQ(changes[i].document, told[i].document);
    }
    // Consecutive changes carry consecutive revisions, and the last one carries the store's
    // current revision.
    EXPECT_EQ(changes[1].revision, changes[0].revision + 1);
    EXPECT_EQ(changes[2].revision, store.revision());
}

// projekt.json holds the document once it is written: what follows a save cannot undo it, and
// its failure is reported, not a failed save.
TEST_F(StoreTest, AFailureAfterTheSaveDoesNotFailIt) {
    open_with("");
    // The saved observer records the document and then throws.
    fail_after_save = true;
    Json data = store.get_project_data();
    data["site_title"] = "Mentve";
    const auto revision = store.revision();

    testing::internal::CaptureStdout();
    EXPECT_EQ(store.save_project_data(data), "Saved successfully!");
    const std::string out = testing::internal::GetCapturedStdout();

    // The failure is printed with an [ERROR] tag, yet the save still returns success, writes the
    // file and raises the revision.
    EXPECT_THAT(out, HasSubstr("[ERROR] "));
    EXPECT_THAT(out, HasSubstr("what follows the save cannot follow"));
    EXPECT_EQ(parse_json(saved_file())["site_title"], "Mentve");
    EXPECT_EQ(document()["site_title"], "Mentve");
    EXPECT_EQ(store.revision(), revision + 1);
}

TEST_F(StoreTest, LoadsALargeDocumentOfLongTexts) {
    Json data = default_data();
    // 1 << 20 is 1,048,576 characters, so fifty such texts make a file of more than 50 MB.
    std::string text(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) {
        std::string id = "text_" + std::to_string(i);
        data["pages"]["index"].push_back(id);
        data["blocks_data"][id] = {{"type", "text"}, {"id", id}, {"text", text}};
    }
    open_with(to_file_form(data));
    EXPECT_EQ(document()["blocks_data"].size(), 50u);
}

TEST_F(StoreTest, ManualRepairSavesAndReports) {
    open_with("");
    {
        // The block scope releases the lock before the repair runs.
        auto locked = store.lock();
        locked.state().data.erase("footer_text");
        // footer_text is removed from the top level and a copy is placed inside blocks_data, which
        // the repair is expected to move back out.
        locked.state().data["blocks_data"] = {{"footer_text", "lost"}, {"b", {{"type", "text"}}}};
    }
    testing::internal::CaptureStdout();
    Json result = repair_project_data_manual(store);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Json({{"success", true},
                            {"message", "Data structure repaired and saved successfully"}}));
    EXPECT_THAT(out, HasSubstr("[Manual Repair] Starting data repair...\n"));
    EXPECT_THAT(out, HasSubstr("Moved 'footer_text'"));
    Json saved = parse_json(saved_file());
    EXPECT_EQ(saved["footer_text"], "lost");
    EXPECT_EQ(saved["blocks_data"], Json({{"b", {{"type", "text"}}}}));

    // A healthy document is saved again and reported the same way.
    EXPECT_EQ(repair_project_data_manual(store)["success"], true);

    auto locked = store.lock();
    // An emptied document is reported as no_project instead of being repaired.
    locked.state().data = Json::object();
    EXPECT_EQ(repair_project_data_manual(store),
              Json({{"success", false}, {"message", "No project loaded"}, {"code", "no_project"}}));
}

TEST_F(StoreTest, FailedManualRepairChangesNothing) {
    open_with("");
    {
        auto locked = store.lock();
        locked.state().data["blocks_data"] = {{"footer_text", "lost"}, {"b", {{"type", "text"}}}};
    }
    // A directory at projekt.json makes the repair's write fail.
    fs::create_directories(project() / "projekt.json");
    const Json before = document();
    const auto revision = store.revision();

    testing::internal::CaptureStdout();
    Json result = repair_project_data_manual(store);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result["success"], false);
    EXPECT_THAT(result["message"].get<std::string>(), testing::StartsWith("Repair failed: "));
    EXPECT_THAT(out, HasSubstr("[Manual Repair Error] "));
    // Comparing the dumps also catches a change in key order, so none of the repair's moves may
    // remain in memory after the failed write.
    EXPECT_EQ(document().dump(), before.dump());
    EXPECT_EQ(store.revision(), revision);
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
    // A save based on the current revision goes through and returns a higher revision.
    Json saved = store.save_project_revision(mine, base);
    EXPECT_EQ(saved["success"], true);
    EXPECT_GT(saved["revision"].get<std::uint64_t>(), base);

    // Someone else saves meanwhile: a save from the old revision is refused and reports theirs.
    Json theirs = store.get_project_data();
    theirs["site_title"] = "Theirs";
    store.save_project_data(theirs);
    // Another save has happened since, so this base is stale. The call must be refused, report the
    // other document and the current revision, and leave their title in the file.
    Json conflict = store.save_project_revision(mine, saved["revision"].get<std::uint64_t>());
    EXPECT_EQ(conflict["success"], false);
    EXPECT_EQ(conflict["conflict"], true);
    EXPECT_EQ(conflict["document"]["site_title"], "Theirs");
    EXPECT_EQ(conflict["revision"], store.revision());
    EXPECT_EQ(parse_json(saved_file())["site_title"], "Theirs");
}

// Mounts a small tmpfs for the project so that a save can run out of space. Needs root.
class FullDiskTest : public StoreTest {
  protected:
    void SetUp() override {
        // The tmpfs of 256k is mounted over the project folder; without permission to mount, the
        // test is skipped or failed.
        if (::mount("tmpfs", project().c_str(), "tmpfs", 0, "size=256k") != 0)
            FOLIO_SKIP_OR_FAIL("cannot mount a tmpfs here: " << std::strerror(errno));
        // Only a mount that succeeded is undone in TearDown.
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
    // The filler adds 409,600 bytes, more than the 262,144 bytes the tmpfs holds, so the write
    // runs out of space.
    data["filler"] = std::string(400 * 1024, 'x');
    const Json in_memory = document();
    const auto revision = store.revision();
    EXPECT_THROW(store.save_project_data(data), std::runtime_error);
    EXPECT_EQ(saved_file(), before);
    // The failed save must remove its temporary file.
    for (const auto& entry : fs::directory_iterator(project()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp")));
    // The document in memory is still the one saved last.
    EXPECT_EQ(document(), in_memory);
    EXPECT_EQ(document()["site_title"], "Before");
    EXPECT_EQ(store.revision(), revision);
}

TEST_F(StoreTest, KilledSaveLeavesOldOrNewFileNeverATornOne) {
    open_with("");
    Json a = default_data();
    a.erase("ai_settings");
    // 3000 blocks of 200-character text make a file of well over 600,000 bytes, large enough for a
    // kill to land in the middle of a write.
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
        // The child process saves without end, switching between a and b, until it is killed.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Store writer;
            writer.open_folder(project());
            for (int i = 0;; ++i)
                writer.save_project_data(i % 2 ? a : b);
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::string now = saved_file();
        // The file must equal one of the two whole forms, never a mix or a truncated one.
        EXPECT_TRUE(now == file_a || now == file_b) << "torn file in round " << round;
    }
}

} // namespace
} // namespace folio::project
