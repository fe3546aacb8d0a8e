/*
 * Tests the page operations add_new_page, delete_page and update_page_order on a Store opened on a
 * temporary project folder. Each test checks the returned result object, the document in memory,
 * the projekt.json on disk, the current page and the store revision. The PagesTest fixture can
 * open a fresh folder, save a document, write a damaged file directly, or replace the file with a
 * folder so every save fails. The failing cases require that document, current page and revision
 * stay unchanged.
 */
#include "project/pages.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;

// A store with a temporary project folder (opened on demand) and a web folder for preview.css.
class PagesTest : public testing::Test {
  protected:
    // The web folder exists from the start. The last test checks that nothing is ever written into
    // it while no project folder is open.
    PagesTest() { fs::create_directories(root / "web"); }

    void open() {
        fs::create_directories(root / "project");
        // A project folder without projekt.json opens on the default document. Later tests show
        // its pages are index and rolam and that it still carries ai_settings.
        store.open_folder(root / "project");
    }

    // Opens the project folder and saves `data` as its document.
    void open_with(Json data) {
        open();
        store.save_project_data(std::move(data));
    }

    // Opens the project folder with `data` in its projekt.json: the way a damaged document that
    // no save accepts (pages that are not an object, say) reaches memory.
    void load(const Json& data) {
        fs::create_directories(root / "project");
        // Writing the file directly skips save_project_data, so documents that a save would reject
        // can still be opened.
        write_file_atomic(root / "project" / "projekt.json", to_file_form(data));
        store.open_folder(root / "project");
    }

    // Makes every write of projekt.json fail: a folder stands where the file must go.
    void block_project_file() {
        fs::remove(root / "project" / "projekt.json");
        // With a directory at the file's path, every later write of projekt.json fails, while the
        // already opened document stays in memory.
        fs::create_directory(root / "project" / "projekt.json");
    }

    Json document() {
        // The lock is held only while the document is copied out; the copy is returned after the
        // lock is released.
        auto locked = store.lock();
        return locked.state().data;
    }

    // Reads the file with the library's own parser rather than parse_json, so the comparison does
    // not depend on the helper under test.
    Json saved() { return Json::parse(read_file(root / "project" / "projekt.json")); }

    test::TempDir root_dir;
    // A reference into root_dir. It is declared after root_dir so that root_dir is built first.
    const fs::path& root = root_dir.path();
    Store store;
};

// A document with three pages, a duplicated and a stale order entry, and hidden flags.
Json three_pages() {
    // ai_settings is erased because each save takes it out. Without it, the document in memory and
    // the saved file can be compared with this same value.
    Json data = default_data();
    data.erase("ai_settings");
    data["pages"] = {{"index", {"hero_1"}}, {"rolam", Json::array()}, {"galeria", {"text_1"}}};
    data["page_titles"] = {{"index", "Főoldal"}, {"rolam", "Rólam"}, {"galeria", "Galéria"}};
    data["page_descriptions"] = {{"index", ""}, {"rolam", "Rólam szöveg"}, {"galeria", "G"}};
    // "galeria" appears twice and "regi" names no page, so the tests can show which operations
    // keep or drop such entries.
    data["page_order"] = {"galeria", "index", "galeria", "rolam", "regi"};
    data["page_hidden"] = {{"galeria", true}, {"rolam", false}};
    data["blocks_data"] = {{"hero_1", {{"type", "hero"}, {"id", "hero_1"}}},
                           {"text_1", {{"type", "text"}, {"id", "text_1"}}}};
    return data;
}

// ---- add_new_page ----

struct AddCase {
    const char* label;
    std::string name;
    std::string key;
};

// Lets gtest print the case label instead of a byte dump of the struct.
void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.label;
}

class AddNewPageTest : public PagesTest, public testing::WithParamInterface<AddCase> {};

TEST_P(AddNewPageTest, AddsThePageUnderAUniqueKey) {
    open();
    const Json before = document();
    const auto revision = store.revision();

    const Json result = add_new_page(store, GetParam().name);

    EXPECT_EQ(result, Json({{"success", true}, {"key", GetParam().key}}));
    const Json after = document();
    EXPECT_EQ(after["pages"][GetParam().key], Json::array());
    EXPECT_EQ(after["page_titles"][GetParam().key], GetParam().name);
    EXPECT_EQ(after["page_descriptions"][GetParam().key], "");
    EXPECT_EQ(after["page_hidden"], before["page_hidden"]);
    EXPECT_EQ(store.get_current_page(), GetParam().key);
    // One successful add moves the revision forward by exactly one.
    EXPECT_EQ(store.revision(), revision + 1);
    // The file holds the order as it was; the document in memory is normalised after the save,
    // so the new page joins its order there.
    Json order = before["page_order"];
    // For a fresh folder the expected order is ["index", "rolam"] with the new key appended, such
    // as "galeria".
    order.push_back(GetParam().key);
    EXPECT_EQ(after["page_order"], order);
    Json file = after;
    file["page_order"] = before["page_order"];
    EXPECT_EQ(saved(), file);
}

// "Rólam" and "Index" clash with default pages and get "-1". The title keeps its surrounding
// blanks while the key is "portre-divat". Names with an empty slug fall back to "oldal", and " - "
// slugs to "-".
INSTANTIATE_TEST_SUITE_P(
    Names, AddNewPageTest,
    testing::Values(AddCase{"plain", "Galéria", "galeria"},
                    AddCase{"clash_with_default_page", "Rólam", "rolam-1"},
                    AddCase{"home_key_is_taken", "Index", "index-1"},
                    AddCase{"title_kept_untrimmed", "  Portré / Divat ", "portre-divat"},
                    AddCase{"only_punctuation", "!?!", "oldal"}, AddCase{"slash", "/", "oldal"},
                    AddCase{"hyphen_between_blanks", " - ", "-"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PagesTest, AddingTheSameNameTwiceGivesNumberedKeys) {
    open();
    // Deleting rolam first frees its key, so the first "Rólam" gets the plain key "rolam".
    EXPECT_TRUE(delete_page(store, "rolam")["success"]);

    EXPECT_EQ(add_new_page(store, "Rólam")["key"], "rolam");
    EXPECT_EQ(add_new_page(store, "Rólam")["key"], "rolam-1");
    // Names without a slug share the page fallback, numbered like any other clash.
    EXPECT_EQ(add_new_page(store, "!!!")["key"], "oldal");
    EXPECT_EQ(add_new_page(store, "!!!")["key"], "oldal-1");
    // Tab plus ideographic space and the halfwidth voiced sound mark both slugify to an empty
    // string, so they take the next "oldal" numbers.
    EXPECT_EQ(add_new_page(store, "\t\u3000")["key"], "oldal-2");
    EXPECT_EQ(add_new_page(store, "\uFF9E")["key"], "oldal-3");

    const Json file = saved();
    for (const char* key : {"rolam", "rolam-1", "oldal", "oldal-1", "oldal-2", "oldal-3"})
        EXPECT_TRUE(file["pages"].contains(key)) << key;
    EXPECT_FALSE(file["pages"].contains(""));
    EXPECT_EQ(file["page_titles"]["rolam-1"], "Rólam");
    EXPECT_EQ(file["page_titles"]["oldal-1"], "!!!");
}

TEST_F(PagesTest, ReaddedPageStartsEmpty) {
    open_with(three_pages());
    ASSERT_TRUE(delete_page(store, "galeria")["success"]);
    EXPECT_EQ(document()["page_descriptions"]["galeria"], "G"); // the description stays behind

    ASSERT_EQ(add_new_page(store, "Galéria")["key"], "galeria");
    EXPECT_EQ(document()["pages"]["galeria"], Json::array());
    // Re-adding resets the description to empty and starts with no blocks. The old block text_1
    // stays in blocks_data, since deleting a page does not remove its blocks.
    EXPECT_EQ(document()["page_descriptions"]["galeria"], "");
    EXPECT_TRUE(document()["blocks_data"].contains("text_1"));
}

TEST_F(PagesTest, AddCreatesMissingDescriptions) {
    Json data = three_pages();
    // Without page_descriptions, add creates the object holding only the new key.
    data.erase("page_descriptions");
    open_with(data);

    ASSERT_EQ(add_new_page(store, "Új")["key"], "uj");
    EXPECT_EQ(saved()["page_descriptions"], Json({{"uj", ""}}));
}

TEST_F(PagesTest, AddFailuresLeaveTheDocumentAlone) {
    Json bad_titles = three_pages();
    bad_titles["page_titles"] = nullptr;
    Json bad_pages = three_pages();
    bad_pages["pages"] = nullptr;
    Json bad_descriptions = three_pages();
    bad_descriptions["page_descriptions"] = "text";

    for (const Json& data : {three_pages(), bad_titles, bad_pages, bad_descriptions}) {
        load(data);
        store.set_current_page("rolam");
        // The valid document is paired with a non-text name (42). The damaged documents get a
        // valid name, so each case has exactly one cause of failure, and all four must throw.
        const Json name = data == three_pages() ? Json(42) : Json("Új oldal");
        const Json before = document();
        const auto revision = store.revision();
        EXPECT_THROW(add_new_page(store, name), std::exception) << data.dump();
        EXPECT_EQ(document(), before);
        EXPECT_EQ(store.get_current_page(), "rolam");
        EXPECT_EQ(store.revision(), revision);
    }
}

// ---- delete_page ----

TEST_F(PagesTest, DeleteRemovesThePageEverywhereButDescriptionsAndBlocks) {
    open_with(three_pages());
    store.set_current_page("rolam");

    // delete_page returns only success true, with no key.
    EXPECT_EQ(delete_page(store, "galeria"), Json({{"success", true}}));

    Json expected = three_pages();
    expected["pages"].erase("galeria");
    expected["page_titles"].erase("galeria");
    // Both "galeria" entries are removed from the order, while the stale "regi" stays.
    expected["page_order"] = {"index", "rolam", "regi"};
    expected["page_hidden"].erase("galeria");
    EXPECT_EQ(document(), expected);
    EXPECT_EQ(saved(), expected);
    // The current page always becomes "index" after a delete.
    EXPECT_EQ(store.get_current_page(), "index"); // even though another page was current
}

TEST_F(PagesTest, DeleteWithoutOptionalFields) {
    Json data = three_pages();
    data.erase("page_order");
    data.erase("page_hidden");
    open_with(data);

    EXPECT_EQ(delete_page(store, "rolam"), Json({{"success", true}}));
    // A delete does not create page_hidden when the document has none.
    EXPECT_FALSE(document().contains("page_hidden"));
    // The save normalised the missing order into the page keys; the deletion takes its key out.
    EXPECT_EQ(document()["page_order"], Json({"index", "galeria"}));
    EXPECT_FALSE(saved()["pages"].contains("rolam"));
    EXPECT_FALSE(saved().contains("page_hidden"));
}

TEST_F(PagesTest, DeleteRefusalsChangeNothing) {
    struct Refusal {
        Json key;
        Json result;
    };
    // Only "index" is refused with a message. Keys compare exactly, so "Index" is just not found,
    // as are the empty string, numbers and null.
    const Refusal refusals[] = {
        {"index",
         {{"success", false}, {"message", "Cannot delete Index page."}, {"code", "index_page"}}},
        {"Index", {{"success", false}, {"code", "page_not_found"}}},
        {"nincs", {{"success", false}, {"code", "page_not_found"}}},
        {"", {{"success", false}, {"code", "page_not_found"}}},
        {7, {{"success", false}, {"code", "page_not_found"}}},
        {nullptr, {{"success", false}, {"code", "page_not_found"}}},
    };
    open_with(three_pages());
    store.set_current_page("galeria");
    // Snapshot of the file bytes: refusals must not rewrite projekt.json at all.
    const std::string file = read_file(root / "project" / "projekt.json");
    const auto revision = store.revision();

    for (const Refusal& r : refusals) {
        EXPECT_EQ(delete_page(store, r.key), r.result) << r.key.dump();
        EXPECT_EQ(document(), three_pages());
        EXPECT_EQ(store.get_current_page(), "galeria");
    }
    EXPECT_EQ(read_file(root / "project" / "projekt.json"), file);
    EXPECT_EQ(store.revision(), revision);
}

TEST_F(PagesTest, DeleteFailsWithoutTitlesAndChangesNothing) {
    Json data = three_pages();
    data.erase("page_titles");
    open_with(data);
    const auto revision = store.revision();

    // A missing page_titles makes delete_page throw instead of returning a refusal.
    EXPECT_THROW(delete_page(store, "rolam"), std::exception);
    EXPECT_EQ(document(), data);
    EXPECT_EQ(store.revision(), revision);
}

// ---- update_page_order ----

struct OrderCase {
    const char* label;
    Json new_order;
    Json expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.label;
}

class UpdatePageOrderTest : public PagesTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(UpdatePageOrderTest, KeepsKnownKeysAndAppendsTheRest) {
    open_with(three_pages());

    EXPECT_EQ(update_page_order(store, GetParam().new_order), Json({{"success", true}}));
    EXPECT_EQ(document()["page_order"], GetParam().expected);
    EXPECT_EQ(saved()["page_order"], GetParam().expected);
}

// Known text keys keep their given place and repeats stay. Unknown or differently cased keys and
// non-text entries are dropped. Pages left out are appended in pages key order, so ["galeria"]
// becomes ["galeria", "index", "rolam"].
INSTANTIATE_TEST_SUITE_P(
    Orders, UpdatePageOrderTest,
    testing::Values(
        OrderCase{"empty", Json::array(), {"index", "rolam", "galeria"}},
        OrderCase{"full", {"rolam", "galeria", "index"}, {"rolam", "galeria", "index"}},
        OrderCase{"partial", {"galeria"}, {"galeria", "index", "rolam"}},
        OrderCase{"unknown_dropped", {"regi", "rolam", "Index"}, {"rolam", "index", "galeria"}},
        OrderCase{
            "twice_kept", {"rolam", "index", "rolam"}, {"rolam", "index", "rolam", "galeria"}},
        OrderCase{"non_text_dropped",
                  {1, nullptr, "galeria", Json::array({"index"})},
                  {"galeria", "index", "rolam"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PagesTest, NewPageJoinsTheOrderAtTheNextReorder) {
    open();
    ASSERT_EQ(add_new_page(store, "Új")["key"], "uj");
    // After the add, the file still lists only index and rolam. The next reorder completes the
    // order with "uj" at the end.
    EXPECT_EQ(saved()["page_order"], Json({"index", "rolam"}));

    EXPECT_EQ(update_page_order(store, Json({"rolam", "index"}))["success"], true);
    EXPECT_EQ(saved()["page_order"], Json({"rolam", "index", "uj"}));
}

TEST_F(PagesTest, ReorderFailuresAreReported) {
    Json bad_pages = three_pages();
    bad_pages["pages"] = nullptr;
    struct Failure {
        Json data;
        Json new_order;
    };
    // A string order, an object order and a document whose pages is null. Each must return success
    // false with a non-empty message rather than throw.
    const Failure failures[] = {
        {three_pages(), "rolam"},
        {three_pages(), Json::object()},
        {bad_pages, Json::array()},
    };
    for (const Failure& f : failures) {
        load(f.data);
        const Json before = document();
        const Json result = update_page_order(store, f.new_order);
        EXPECT_EQ(result["success"], false);
        ASSERT_TRUE(result.contains("message"));
        EXPECT_FALSE(result["message"].get<std::string>().empty());
        EXPECT_EQ(document(), before);
    }
}

// Every operation whose save fails leaves the document (key order included), the current page
// and the revision as they were: from a saved document, and from a fresh one that still carries
// ai_settings, which each save takes out before writing.
TEST_F(PagesTest, FailedSaveChangesNothing) {
    const std::pair<const char*, std::function<Json(Store&)>> operations[] = {
        {"reorder", [](Store& s) { return update_page_order(s, Json({"rolam"})); }},
        {"add", [](Store& s) { return add_new_page(s, "Új"); }},
        {"add a second title", [](Store& s) { return add_new_page(s, "Rólam"); }},
        {"delete a page in the middle", [](Store& s) { return delete_page(s, "rolam"); }},
    };
    // The fresh pass recreates the folder so the document comes from the defaults and still holds
    // ai_settings. This checks that removing it for the failed write does not leak into memory.
    for (bool fresh : {false, true}) {
        if (fresh) {
            fs::remove_all(root / "project");
            open();
            ASSERT_TRUE(document().contains("ai_settings"));
        } else {
            open_with(three_pages());
        }
        // The file is blocked only after opening, so the open succeeds and only the saves fail.
        block_project_file();
        store.set_current_page("galeria");
        const Json before = document();
        const auto revision = store.revision();

        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(std::string(name) + (fresh ? " (fresh)" : " (saved)"));
            // A failure may come back as success false with a message or as an exception. Both
            // paths are accepted, and the state checks below apply to each.
            try {
                const Json result = operation(store);
                EXPECT_EQ(result["success"], false);
                EXPECT_TRUE(result.contains("message"));
            } catch (const std::exception&) {
                // add_new_page and delete_page report a failed save by throwing
            }
            // dump() text is compared so that a change in key order also counts as a change.
            EXPECT_EQ(document().dump(), before.dump());
            EXPECT_EQ(store.get_current_page(), "galeria");
            EXPECT_EQ(store.revision(), revision);
        }
        // The blocking folder is still there, so no operation replaced it with a file.
        EXPECT_TRUE(fs::is_directory(root / "project" / "projekt.json"));
    }
}

// ---- before any folder is open ----

TEST_F(PagesTest, NothingChangesBeforeAFolderIsOpen) {
    // Without an open folder the store still holds a document, with "index" as the current page.
    const Json before = document();
    const auto revision = store.revision();

    EXPECT_EQ(update_page_order(store, Json({"rolam"})),
              Json({{"success", false}, {"message", NO_FOLDER_OPEN}, {"code", "no_folder"}}));
    // The unary + turns each capture-less lambda into a plain function pointer, so the braced list
    // has one element type.
    for (const auto& call :
         {+[](Store& s) { add_new_page(s, "Új"); }, +[](Store& s) { delete_page(s, "rolam"); },
          +[](Store& s) { delete_page(s, "index"); }}) {
        try {
            call(store);
            ADD_FAILURE() << "expected a refusal";
        } catch (const std::runtime_error& e) {
            // The refusal is a std::runtime_error whose text is exactly NO_FOLDER_OPEN.
            // update_page_order instead returns it as a result with code "no_folder".
            EXPECT_STREQ(e.what(), NO_FOLDER_OPEN);
        }
    }
    EXPECT_EQ(document(), before);
    EXPECT_EQ(store.get_current_page(), "index");
    EXPECT_EQ(store.revision(), revision);
    EXPECT_TRUE(fs::is_empty(root / "web"));
}

} // namespace
} // namespace folio::project
