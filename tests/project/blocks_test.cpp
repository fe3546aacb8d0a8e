#include "project/blocks.hpp"

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;

bool is_lower_hex8(std::string_view digits) {
    return digits.size() == 8 &&
           digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ---- the factory ----

struct FactoryCase {
    const char* type;
    // The record's dump with the id replaced by "ID".
    std::string expected;
};

void PrintTo(const FactoryCase& c, std::ostream* os) {
    *os << c.type;
}

class BlockFactoryTest : public testing::TestWithParam<FactoryCase> {};

TEST_P(BlockFactoryTest, MakesTheDefaultRecordInFieldOrder) {
    const auto [id, block] = create_block(GetParam().type);

    const std::string prefix = std::string(GetParam().type) + "_";
    ASSERT_TRUE(id.starts_with(prefix)) << id;
    EXPECT_TRUE(is_lower_hex8(std::string_view(id).substr(prefix.size()))) << id;
    EXPECT_EQ(block["id"], id);

    Json masked = block;
    masked["id"] = "ID";
    EXPECT_EQ(masked.dump(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, BlockFactoryTest,
    testing::Values(
        FactoryCase{"hero", R"({"type":"hero","id":"ID","height":60,"title":"Weboldal Címe",)"
                            R"("subtitle":"Alcím helye","image":"kepek/home_cover.jpg",)"
                            R"("overlay":0.6,"text_align":"center"})"},
        FactoryCase{"text", R"({"type":"text","id":"ID","height":0,"title":"Új Szekció",)"
                            R"("text":"Ide írd a szöveget...","text_align":"center"})"},
        FactoryCase{"image", R"({"type":"image","id":"ID","height":0,"image":"kepek/rolam.jpg",)"
                             R"("caption":"Képaláírás","alt":"Kép leírása"})"},
        FactoryCase{"image_text",
                    R"({"type":"image_text","id":"ID","height":0,"title":"Rólam",)"
                    R"("text":"Bemutatkozás...","image":"kepek/rolam.jpg","alt":"Kép leírása",)"
                    R"("description":"","text_align":"left"})"},
        FactoryCase{"image_text_left",
                    R"({"type":"image_text_left","id":"ID","height":0,"title":"Rólam",)"
                    R"("text":"Bemutatkozás...","image":"kepek/rolam.jpg","alt":"Kép leírása",)"
                    R"("description":"","text_align":"left"})"},
        FactoryCase{"gallery", R"({"type":"gallery","id":"ID","height":0,"title":"Galériáim"})"},
        FactoryCase{"photo_grid", R"({"type":"photo_grid","id":"ID","height":0,"title":"Képeim",)"
                                  R"("images":[],"grid_layout":"row"})"},
        FactoryCase{"html", R"({"type":"html","id":"ID","height":0,"title":"Egyedi Kód",)"
                            R"("html_code":""})"},
        FactoryCase{"button", R"({"type":"button","id":"ID","height":0,"button_text":"Click Me",)"
                              R"("button_url":"https://example.com","button_color":"#007acc",)"
                              R"("button_align":"center","margin":"20px 0"})"},
        FactoryCase{"container",
                    R"({"type":"container","id":"ID","height":0,"container_items":[],)"
                    R"("container_layout":"row","container_gap":"20px","container_height":0})"},
        FactoryCase{"video", R"({"type":"video","id":"ID","height":0})"},
        FactoryCase{"Hero", R"({"type":"Hero","id":"ID","height":0})"},
        FactoryCase{"", R"({"type":"","id":"ID","height":0})"}),
    [](const auto& info) {
        return info.param.type[0] == '\0' ? std::string("empty") : std::string(info.param.type);
    });

TEST(BlockFactory, NumbersAreNumbers) {
    const Json hero = create_block("hero").second;
    EXPECT_TRUE(hero["height"].is_number_integer());
    EXPECT_TRUE(hero["overlay"].is_number_float());
    EXPECT_EQ(hero["overlay"].get<double>(), 0.6);
    const Json container = create_block("container").second;
    EXPECT_TRUE(container["height"].is_number_integer());
    EXPECT_TRUE(container["container_height"].is_number_integer());
}

TEST(BlockFactory, EveryCallDrawsAFreshId) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(create_block("text").first);
    EXPECT_EQ(ids.size(), 200u);
}

TEST(BlockFactory, HeroOverlayFollowsTheTheme) {
    const struct {
        std::optional<std::string_view> theme;
        double overlay;
    } cases[] = {
        {std::nullopt, 0.6}, {"", 0.6},      {"Dark", 0.6},  {"Light", 0.3},
        {"light", 0.6},      {"LIGHT", 0.6}, {"Sepia", 0.6}, {"Light ", 0.6},
    };
    for (const auto& c : cases) {
        const Json hero = create_block("hero", c.theme).second;
        EXPECT_EQ(hero["overlay"].get<double>(), c.overlay) << c.theme.value_or("(none)");
    }
    // Only the hero reads the theme.
    EXPECT_EQ(create_block("text", "Light").second.size(), create_block("text").second.size());
}

// ---- the exposed operations ----

class BlocksTest : public testing::Test {
  protected:
    BlocksTest() { fs::create_directories(root / "web"); }

    // Opens the project folder and saves `data` as its document.
    void open_with(Json data) {
        fs::create_directories(root / "project");
        store.open_folder(root / "project");
        store.save_project_data(std::move(data));
    }

    Json document() {
        auto locked = store.lock();
        return locked.state().data;
    }

    // Opens the project folder with `data` in its projekt.json: the way a damaged document that
    // no save accepts reaches memory.
    void load(const Json& data) {
        fs::create_directories(root / "project");
        write_file_atomic(root / "project" / "projekt.json", to_file_form(data));
        store.open_folder(root / "project");
    }

    std::string saved_text() { return read_file(root / "project" / "projekt.json"); }
    Json saved() { return Json::parse(saved_text()); }

    test::TempDir root_dir;
    const fs::path& root = root_dir.path();
    Store store;
};

TEST_F(BlocksTest, CreateBlockPicksTheTheme) {
    const struct {
        Json document_theme; // null: the document has no theme
        Json argument;
        double overlay;
    } cases[] = {
        {"Light", nullptr, 0.3}, {"Light", "", 0.3},      {"Light", "Dark", 0.6},
        {"Dark", "Light", 0.3},  {nullptr, nullptr, 0.6}, {"light", nullptr, 0.6},
        {42, nullptr, 0.6},      {"Light", Json(5), 0.3}, {nullptr, "Light", 0.3},
    };
    for (const auto& c : cases) {
        {
            auto locked = store.lock();
            if (c.document_theme.is_null())
                locked.state().data.erase("theme");
            else
                locked.state().data["theme"] = c.document_theme;
        }
        const Json before = document();
        const auto revision = store.revision();

        const Json result = create_block(store, "hero", c.argument);

        EXPECT_EQ(result["content"]["overlay"].get<double>(), c.overlay)
            << c.document_theme << " / " << c.argument;
        EXPECT_EQ(result["id"], result["content"]["id"]);
        EXPECT_EQ(document(), before); // the editor inserts the block itself
        EXPECT_EQ(store.revision(), revision);
    }
}

TEST_F(BlocksTest, CreateBlockResultAndFailures) {
    const Json result = create_block(store, "gallery", nullptr);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result.begin().key(), "id");
    EXPECT_EQ(result["content"]["title"], "Galériáim");
    EXPECT_NE(create_block(store, "gallery", nullptr)["id"], result["id"]);

    for (const Json& bad : {Json(nullptr), Json(3), Json::array({"hero"})})
        EXPECT_THROW(create_block(store, bad, nullptr), std::exception) << bad;
}

// The current page lists its ids in an order that differs from blocks_data's.
Json document_with_blocks() {
    Json data = default_data();
    data.erase("ai_settings");
    data["pages"] = {{"index", {"missing", "empty", "t2", "t1", "dup_b", "dup_a"}},
                     {"rolam", {"other"}}};
    data["blocks_data"] = {
        {"t1", {{"type", "text"}, {"id", "t1"}, {"title", "Egy"}}},
        {"t2", {{"type", "text"}, {"id", "t2"}, {"title", "Kettő"}}},
        {"empty", Json::object()},
        {"dup_a", {{"type", "text"}, {"id", "dup"}, {"title", "A"}}},
        {"dup_b", {{"type", "text"}, {"id", "dup"}, {"title", "B"}}},
        {"other", {{"type", "text"}, {"id", "other"}}},
        {"renamed_key", {{"type", "text"}, {"id", "own_id"}}},
    };
    data["pages"]["index"].push_back("renamed_key");
    return data;
}

TEST_F(BlocksTest, UpdateSetsTheFieldAndSaves) {
    const Json values[] = {"Új cím", 7, 2.5, true, nullptr, Json::array({1, "a"}), {{"x", "y"}}};
    open_with(document_with_blocks());
    for (const Json& value : values) {
        const auto revision = store.revision();
        EXPECT_EQ(update_block_data(store, "t1", "title", value), Json({{"success", true}}));
        EXPECT_EQ(document()["blocks_data"]["t1"]["title"], value);
        EXPECT_EQ(saved()["blocks_data"]["t1"]["title"], value);
        EXPECT_GT(store.revision(), revision);
    }

    EXPECT_EQ(update_block_data(store, "t2", "new_field", 1)["success"], true);
    const Json t2 = saved()["blocks_data"]["t2"];
    EXPECT_EQ(t2, Json({{"type", "text"}, {"id", "t2"}, {"title", "Kettő"}, {"new_field", 1}}));
}

TEST_F(BlocksTest, UpdateMatchesTheRecordsOwnId) {
    open_with(document_with_blocks());

    // Only the first record in page order carrying the id changes.
    ASSERT_EQ(update_block_data(store, "dup", "title", "C")["success"], true);
    EXPECT_EQ(document()["blocks_data"]["dup_b"]["title"], "C");
    EXPECT_EQ(document()["blocks_data"]["dup_a"]["title"], "A");

    // The key in blocks_data is not the id that counts.
    EXPECT_EQ(update_block_data(store, "renamed_key", "title", "X")["message"], "Block not found");
    ASSERT_EQ(update_block_data(store, "own_id", "title", "X")["success"], true);
    EXPECT_EQ(document()["blocks_data"]["renamed_key"]["title"], "X");

    // Changing the id field leaves the key as it was.
    ASSERT_EQ(update_block_data(store, "t1", "id", "t9")["success"], true);
    EXPECT_EQ(saved()["blocks_data"]["t1"]["id"], "t9");
    EXPECT_EQ(update_block_data(store, "t1", "title", "Z")["message"], "Block not found");
    EXPECT_EQ(update_block_data(store, "t9", "title", "Z")["success"], true);
}

TEST_F(BlocksTest, UpdateFindsNothingOutsideTheCurrentPage) {
    open_with(document_with_blocks());
    const std::string file = saved_text();
    const auto revision = store.revision();
    const Json not_found = {
        {"success", false}, {"message", "Block not found"}, {"code", "block_not_found"}};

    EXPECT_EQ(update_block_data(store, "other", "title", "X"), not_found); // on another page
    EXPECT_EQ(update_block_data(store, "missing", "title", "X"), not_found);
    EXPECT_EQ(update_block_data(store, Json(nullptr), "title", "X"), not_found);
    store.set_current_page("nincs ilyen");
    EXPECT_EQ(update_block_data(store, "t1", "title", "X"), not_found);
    store.set_current_page("rolam");
    EXPECT_EQ(update_block_data(store, "other", "title", "X")["success"], true);

    store.set_current_page("index");
    EXPECT_EQ(update_block_data(store, "t1", "title", "X")["success"], true);
    EXPECT_NE(saved_text(), file);
    EXPECT_EQ(document_with_blocks()["blocks_data"]["t2"], document()["blocks_data"]["t2"]);
    EXPECT_GT(store.revision(), revision);
}

TEST_F(BlocksTest, NotFoundSavesNothing) {
    open_with(document_with_blocks());
    const std::string file = saved_text();
    const auto revision = store.revision();

    EXPECT_EQ(update_block_data(store, "other", "title", "X")["success"], false);
    EXPECT_EQ(saved_text(), file);
    EXPECT_EQ(document(), document_with_blocks());
    EXPECT_EQ(store.revision(), revision);
}

TEST_F(BlocksTest, UpdateFailuresAreReported) {
    Json bad_blocks = document_with_blocks();
    bad_blocks["blocks_data"] = nullptr;
    Json bad_pages = document_with_blocks();
    bad_pages["pages"] = nullptr;
    Json bad_record = document_with_blocks();
    bad_record["blocks_data"]["t2"] = "not a record"; // listed before t1 on the page
    Json bad_list = document_with_blocks();
    bad_list["pages"]["index"] = "t1";

    for (const Json& data : {bad_blocks, bad_pages, bad_record, bad_list}) {
        load(data);
        const Json before = document();
        const Json result = update_block_data(store, "t1", "title", "X");
        EXPECT_EQ(result["success"], false) << data.dump();
        ASSERT_TRUE(result.contains("message"));
        EXPECT_NE(result["message"], "Block not found");
        EXPECT_EQ(document(), before);
    }

    open_with(document_with_blocks());
    EXPECT_EQ(update_block_data(store, "t1", 5, "X")["success"], false);
    EXPECT_EQ(document(), document_with_blocks());
}

// A failed save takes the field back: a changed field keeps its old value, a new one goes.
TEST_F(BlocksTest, FailedSaveChangesNothing) {
    open_with(document_with_blocks());
    fs::remove(root / "project" / "projekt.json");
    fs::create_directory(root / "project" / "projekt.json");
    const Json before = document();
    const auto revision = store.revision();

    for (const char* field : {"title", "new_field", "id"}) {
        const Json result = update_block_data(store, "t1", field, "Elveszik");
        EXPECT_EQ(result["success"], false) << field;
        EXPECT_TRUE(result.contains("message")) << field;
        EXPECT_EQ(document().dump(), before.dump()) << field;
        EXPECT_EQ(store.revision(), revision) << field;
    }
}

TEST_F(BlocksTest, UpdateIsRefusedBeforeAFolderIsOpen) {
    {
        auto locked = store.lock();
        locked.state().data = document_with_blocks();
    }
    const auto revision = store.revision();

    EXPECT_EQ(update_block_data(store, "t1", "title", "X"),
              Json({{"success", false}, {"message", NO_FOLDER_OPEN}, {"code", "no_folder"}}));
    EXPECT_EQ(document(), document_with_blocks());
    EXPECT_EQ(store.revision(), revision);
    EXPECT_TRUE(fs::is_empty(root / "web"));
}

} // namespace
} // namespace folio::project
