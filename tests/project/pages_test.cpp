#include "project/pages.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;

// A store with a temporary project folder (opened on demand) and a web folder for preview.css.
class PagesTest : public testing::Test {
  protected:
    PagesTest() : store({root / "web", root / "fallback"}) { fs::create_directories(root / "web"); }

    void open() {
        fs::create_directories(root / "project");
        store.open_folder(root / "project");
    }

    // Opens the project folder and saves `data` as its document.
    void open_with(Json data) {
        open();
        store.save_project_data(std::move(data));
    }

    Json document() {
        std::lock_guard lock(store.mutex());
        return store.state().data;
    }

    Json saved() { return Json::parse(read_file(root / "project" / "projekt.json")); }

    test::TempDir root_dir;
    const fs::path& root = root_dir.path();
    Store store;
};

// A document with three pages, a duplicated and a stale order entry, and hidden flags.
Json three_pages() {
    Json data = default_data();
    data.erase("ai_settings");
    data["pages"] = {{"index", {"hero_1"}}, {"rolam", Json::array()}, {"galeria", {"text_1"}}};
    data["page_titles"] = {{"index", "Főoldal"}, {"rolam", "Rólam"}, {"galeria", "Galéria"}};
    data["page_descriptions"] = {{"index", ""}, {"rolam", "Rólam szöveg"}, {"galeria", "G"}};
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
    // The order and the hidden flags wait for the next fetch or reorder.
    EXPECT_EQ(after["page_order"], before["page_order"]);
    EXPECT_EQ(after["page_hidden"], before["page_hidden"]);
    EXPECT_EQ(store.get_current_page(), GetParam().key);
    EXPECT_GT(store.revision(), revision);
    EXPECT_EQ(saved(), after);
}

INSTANTIATE_TEST_SUITE_P(Names, AddNewPageTest,
                         testing::Values(AddCase{"plain", "Galéria", "galeria"},
                                         AddCase{"clash_with_default_page", "Rólam", "rolam-1"},
                                         AddCase{"home_key_is_taken", "Index", "index-1"},
                                         AddCase{"title_kept_untrimmed", "  Portré / Divat ",
                                                 "portre-divat"},
                                         AddCase{"only_punctuation", "!?!", ""},
                                         AddCase{"hyphen_between_blanks", " - ", "-"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PagesTest, AddingTheSameNameTwiceGivesNumberedKeys) {
    open();
    EXPECT_TRUE(delete_page(store, "rolam")["success"]);

    EXPECT_EQ(add_new_page(store, "Rólam")["key"], "rolam");
    EXPECT_EQ(add_new_page(store, "Rólam")["key"], "rolam-1");
    EXPECT_EQ(add_new_page(store, "\t\u3000")["key"], "");
    EXPECT_EQ(add_new_page(store, "&&&")["key"], "-1");
    EXPECT_EQ(add_new_page(store, "   ")["key"], "-2");

    const Json pages = saved()["pages"];
    for (const char* key : {"rolam", "rolam-1", "", "-1", "-2"})
        EXPECT_TRUE(pages.contains(key)) << key;
    EXPECT_EQ(saved()["page_titles"]["rolam-1"], "Rólam");
}

TEST_F(PagesTest, ReaddedPageStartsEmpty) {
    open_with(three_pages());
    ASSERT_TRUE(delete_page(store, "galeria")["success"]);
    EXPECT_EQ(document()["page_descriptions"]["galeria"], "G"); // the description stays behind

    ASSERT_EQ(add_new_page(store, "Galéria")["key"], "galeria");
    EXPECT_EQ(document()["pages"]["galeria"], Json::array());
    EXPECT_EQ(document()["page_descriptions"]["galeria"], "");
    EXPECT_TRUE(document()["blocks_data"].contains("text_1"));
}

TEST_F(PagesTest, AddCreatesMissingDescriptions) {
    Json data = three_pages();
    data.erase("page_descriptions");
    open_with(data);

    ASSERT_EQ(add_new_page(store, "Új")["key"], "uj");
    EXPECT_EQ(saved()["page_descriptions"], Json({{"uj", ""}}));
}

TEST_F(PagesTest, AddFailuresLeaveTheDocumentAlone) {
    Json no_titles = three_pages();
    no_titles.erase("page_titles");
    Json no_pages = three_pages();
    no_pages.erase("pages");
    Json bad_descriptions = three_pages();
    bad_descriptions["page_descriptions"] = "text";

    for (const Json& data : {three_pages(), no_titles, no_pages, bad_descriptions}) {
        open_with(data);
        const Json name = data == three_pages() ? Json(42) : Json("Új oldal");
        const std::string current = store.get_current_page();
        EXPECT_THROW(add_new_page(store, name), std::exception) << data.dump();
        EXPECT_EQ(document(), data);
        EXPECT_EQ(store.get_current_page(), current);
    }
}

// ---- delete_page ----

TEST_F(PagesTest, DeleteRemovesThePageEverywhereButDescriptionsAndBlocks) {
    open_with(three_pages());
    store.set_current_page("rolam");

    EXPECT_EQ(delete_page(store, "galeria"), Json({{"success", true}}));

    Json expected = three_pages();
    expected["pages"].erase("galeria");
    expected["page_titles"].erase("galeria");
    expected["page_order"] = {"index", "rolam", "regi"};
    expected["page_hidden"].erase("galeria");
    EXPECT_EQ(document(), expected);
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(store.get_current_page(), "index"); // even though another page was current
}

TEST_F(PagesTest, DeleteWithoutOptionalFields) {
    Json data = three_pages();
    data.erase("page_order");
    data.erase("page_hidden");
    open_with(data);

    EXPECT_EQ(delete_page(store, "rolam"), Json({{"success", true}}));
    EXPECT_FALSE(document().contains("page_order"));
    EXPECT_FALSE(document().contains("page_hidden"));
    EXPECT_FALSE(saved()["pages"].contains("rolam"));
}

TEST_F(PagesTest, DeleteRefusalsChangeNothing) {
    struct Refusal {
        Json key;
        Json result;
    };
    const Refusal refusals[] = {
        {"index", {{"success", false}, {"message", "Cannot delete Index page."}}},
        {"Index", {{"success", false}}},
        {"nincs", {{"success", false}}},
        {"", {{"success", false}}},
        {7, {{"success", false}}},
        {nullptr, {{"success", false}}},
    };
    open_with(three_pages());
    store.set_current_page("galeria");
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

    EXPECT_THROW(delete_page(store, "rolam"), std::exception);
    EXPECT_EQ(document(), data);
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
    EXPECT_EQ(saved()["page_order"], Json({"index", "rolam"}));

    EXPECT_EQ(update_page_order(store, Json({"rolam", "index"}))["success"], true);
    EXPECT_EQ(saved()["page_order"], Json({"rolam", "index", "uj"}));
}

TEST_F(PagesTest, ReorderFailuresAreReported) {
    Json no_pages = three_pages();
    no_pages.erase("pages");
    struct Failure {
        Json data;
        Json new_order;
    };
    const Failure failures[] = {
        {three_pages(), "rolam"},
        {three_pages(), Json::object()},
        {no_pages, Json::array()},
    };
    for (const Failure& f : failures) {
        open_with(f.data);
        const Json result = update_page_order(store, f.new_order);
        EXPECT_EQ(result["success"], false);
        ASSERT_TRUE(result.contains("message"));
        EXPECT_FALSE(result["message"].get<std::string>().empty());
        EXPECT_EQ(document(), f.data);
    }
}

// A directory standing where projekt.json must go makes every save fail.
TEST_F(PagesTest, FailedSaveKeepsTheChangeInMemory) {
    open_with(three_pages());
    fs::remove(root / "project" / "projekt.json");
    fs::create_directory(root / "project" / "projekt.json");

    auto revision = store.revision();
    const Json result = update_page_order(store, Json({"rolam"}));
    EXPECT_EQ(result["success"], false);
    EXPECT_TRUE(result.contains("message"));
    EXPECT_EQ(document()["page_order"], Json({"rolam", "index", "galeria"}));
    EXPECT_GT(store.revision(), revision);

    revision = store.revision();
    EXPECT_THROW(add_new_page(store, "Új"), std::exception);
    EXPECT_TRUE(document()["pages"].contains("uj"));
    EXPECT_EQ(store.get_current_page(), "uj");
    EXPECT_GT(store.revision(), revision);

    revision = store.revision();
    EXPECT_THROW(delete_page(store, "uj"), std::exception);
    EXPECT_FALSE(document()["pages"].contains("uj"));
    EXPECT_EQ(store.get_current_page(), "index");
    EXPECT_GT(store.revision(), revision);
}

// ---- before any folder is open ----

TEST_F(PagesTest, NothingChangesBeforeAFolderIsOpen) {
    const Json before = document();
    const auto revision = store.revision();

    EXPECT_EQ(update_page_order(store, Json({"rolam"})),
              Json({{"success", false}, {"message", NO_FOLDER_OPEN}}));
    for (const auto& call :
         {+[](Store& s) { add_new_page(s, "Új"); }, +[](Store& s) { delete_page(s, "rolam"); },
          +[](Store& s) { delete_page(s, "index"); }}) {
        try {
            call(store);
            ADD_FAILURE() << "expected a refusal";
        } catch (const std::runtime_error& e) {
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
