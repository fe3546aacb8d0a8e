// The AI edit task with a real store in a temporary folder and the fake provider: prompts, the
// answer's extraction, the three merge forms and their counts, id fixes, the save, and that a
// failed or stale merge changes nothing.
#include "ai/edit_task.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/atomic_write.hpp"
#include "console_capture.hpp"
#include "fake_provider.hpp"
#include "project/json_io.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace folio::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ai::Json;

// An Ollama answer whose text is `text`.
ProviderReply ollama_says(const std::string& text) {
    // Status 200 with a body whose "response" member holds the answer text, the shape the edit
    // task reads as Ollama's answer.
    return {200, Json{{"response", text}}.dump()};
}

class EditTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The app folder is created because tests write ai_spec.txt into it, and the store opens
        // the project subfolder, whose projekt.json saved() reads.
        fs::create_directories(dir / "app");
        store.open_folder(dir / "project");
    }

    ai::EditContext context() {
        // Every provider's address points at the one fake provider, so each provider name reaches
        // the same handler; the 2 s timeout keeps a failing request from stalling a test.
        ai::Endpoints endpoints;
        ai::read_ollama_host(provider.url(), endpoints);
        endpoints.groq_url = provider.url();
        endpoints.gemini_url = provider.url();
        endpoints.timeout = 2s;
        return ai::EditContext{store, dir / "app", endpoints,
                               [this](const Json& record) {
                                   // The result callback can run on the task's thread, so records
                                   // is guarded by mutex and each arrival wakes record().
                                   std::lock_guard lock(mutex);
                                   records.push_back(record);
                                   arrived.notify_all();
                               },
                               [this](const std::string& provider_name) {
                                   // Only the exact name "groq" returns stored_groq_key; every
                                   // other name gets an empty key.
                                   return provider_name == "groq" ? stored_groq_key : std::string();
                               }};
    }

    // The `count`-th result record (from 1), waiting for it.
    Json record(std::size_t count = 1) {
        std::unique_lock lock(mutex);
        // Waits up to 20 s for at least count records and throws otherwise, so a result that never
        // comes fails the test instead of hanging it; records keep their arrival order.
        if (!arrived.wait_for(lock, 20s, [&] { return records.size() >= count; }))
            throw std::runtime_error("no result record came");
        return records[count - 1];
    }

    Json ask(const std::string& instruction = "edit", const std::string& provider_name = "ollama",
             const std::string& key = "") {
        auto ctx = context();
        // The model is always "phi3", and the returned value is only the immediate reply,
        // "started" or an error; the result record comes later through the callback.
        return ai::ask_ai_to_edit(ctx, instruction, provider_name, "phi3", key);
    }

    // Asks with the provider answering `text`, and returns the result record.
    Json edit_with_answer(const std::string& text) {
        // text is captured by value because the handler is stored and called after this helper has
        // handed it over.
        provider.set_handler([text](const ProviderRequest&) { return ollama_says(text); });
        const Json started = ask();
        EXPECT_EQ(started["status"], "started") << started.dump();
        // asked counts this helper's calls, so its n-th call waits for the n-th record; a test
        // that also calls ask() directly must count those records itself.
        return record(++asked);
    }

    // Saves `document` as the project, with the current page `page`.
    void save(Json document, const std::string& page = "index") {
        store.save_project_data(std::move(document));
        // The page is set after the save, and new blocks of an answer join the page that is
        // current when the answer arrives.
        store.set_current_page(page);
    }

    Json document() { return store.get_project_data(); }
    // saved() parses projekt.json from disk, while document() is the store's copy in memory; tests
    // check both to see that memory and file agree.
    Json saved() { return project::parse_json(read_file(dir / "project" / "projekt.json")); }

    TempDir dir;
    project::Store store;
    FakeProvider provider;
    std::string stored_groq_key;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Json> records;
    std::size_t asked = 0;
};

Json two_block_document() {
    Json document = project::default_data();
    document.erase("ai_settings");
    // index lists only text_1, while hero_1 sits in blocks_data on no page, so merges into
    // existing blocks are told apart from new ones.
    document["pages"]["index"] = Json::array({"text_1"});
    document["blocks_data"] = Json::parse(R"({
        "text_1": {"type": "text", "id": "text_1", "height": 0, "title": "A", "text": "B"},
        "hero_1": {"type": "hero", "id": "hero_1", "title": "H"}})");
    return document;
}

TEST(UserPrompt, HasItsFourPartsWithEscapedSettingsAndTwoSpaceBlocks) {
    Json document = Json::object();
    document["site_title"] = "Portfólió";
    document["theme"] = "Light";
    document["blocks_data"] = Json::parse(R"({"t": {"type": "text", "n": 1.5, "e": []}})");
    EXPECT_EQ(ai::build_user_prompt("make it\nblue", document),
              "USER: make it\nblue\n"
              "SETTINGS: {\"site_title\": \"Portf\\u00f3li\\u00f3\", \"theme\": \"Light\", "
              "\"projects\": null}\n"
              "BLOCKS: {\n  \"t\": {\n    \"type\": \"text\",\n    \"n\": 1.5,\n    \"e\": []\n  "
              "}\n}\n"
              "RETURN JSON ONLY.");

    // An empty blocks object and a missing one both give "BLOCKS: {}".
    document["blocks_data"] = Json::object();
    EXPECT_EQ(ai::build_user_prompt("x", document).substr(0, 3), "USE");
    EXPECT_NE(ai::build_user_prompt("x", document).find("\nBLOCKS: {}\nRETURN JSON ONLY."),
              std::string::npos);
    document.erase("blocks_data");
    EXPECT_NE(ai::build_user_prompt("x", document).find("\nBLOCKS: {}\n"), std::string::npos);
}

TEST(UserPrompt, CutsTheBlocksAtExactly2000Characters) {
    Json document = Json::object();
    document["blocks_data"] = Json::object();
    for (int i = 0; i < 100; ++i)
        document["blocks_data"]["text_" + std::to_string(i)] = {{"title", "árvíztűrő"}};
    const std::string full = project::to_json_text(document["blocks_data"], 2);
    ASSERT_GT(full.size(), 2000u);
    const std::string prompt = ai::build_user_prompt("x", document);
    const std::string head = "USER: x\nSETTINGS: {\"site_title\": null, \"theme\": null, "
                             "\"projects\": null}\nBLOCKS: ";
    EXPECT_EQ(prompt, head + full.substr(0, 2000) + "\nRETURN JSON ONLY.");
}

TEST(SystemPrompt, FromTheFileWithLineEndsMadeFeedsOrAFallback) {
    TempDir app;
    // A missing ai_spec.txt gives the longer fallback sentence and one that is a folder gives the
    // shorter one, so the two cases stay distinguishable.
    EXPECT_EQ(ai::read_system_prompt(app.path()),
              "You are a website project editor. Return valid JSON only.");
    write_file_atomic(app / "ai_spec.txt", "one\r\ntwo\rthree\n  ");
    // Both \r\n and a lone \r become \n, and trailing spaces are kept.
    EXPECT_EQ(ai::read_system_prompt(app.path()), "one\ntwo\nthree\n  ");
    fs::remove(app / "ai_spec.txt");
    fs::create_directory(app / "ai_spec.txt");
    EXPECT_EQ(ai::read_system_prompt(app.path()), "You are a website editor.");
    // A FIFO is refused by what the open found, without waiting for a writer.
    fs::remove(app / "ai_spec.txt");
    ASSERT_EQ(::mkfifo((app / "ai_spec.txt").c_str(), 0600), 0);
    // Run in a child process so that a read that did wait on the FIFO could not hang the test run;
    // exit code 0 reports the match.
    EXPECT_EQ(run_in_child([&] {
                  return ai::read_system_prompt(app.path()) == "You are a website editor." ? 0 : 1;
              }),
              0);
}

TEST_F(EditTaskTest, TheProviderGetsBothPromptsAndTheMergedAnswerIsSaved) {
    write_file_atomic(dir / "app" / "ai_spec.txt", "Answer with JSON.\r\n");
    save(two_block_document());
    ConsoleCapture console;
    // The object is surrounded by prose in the answer; only its content is merged, and text_1
    // keeps its "text" field.
    const Json result = edit_with_answer(
        R"(Sure! Here it is: {"blocks": {"text_1": {"title": "New"}}} Hope this helps.)");
    const auto lines = console.lines();
    EXPECT_EQ(result,
              Json::parse(R"({"success": true, "message": "Done!", "blocks_modified": 1})"));
    const auto request = Json::parse(provider.requests().at(0).body);
    EXPECT_EQ(request["system"], "Answer with JSON.\n");
    EXPECT_EQ(request["prompt"], ai::build_user_prompt("edit", two_block_document()));
    EXPECT_EQ(saved()["blocks_data"]["text_1"]["title"], "New");
    EXPECT_EQ(saved()["blocks_data"]["text_1"]["text"], "B");
    EXPECT_EQ(document()["blocks_data"]["text_1"]["title"], "New");
    // Exactly these lines, in this order; "All 2 blocks" shows that the check covers every record
    // in blocks_data, hero_1 included.
    const std::vector<std::string> expected = {
        "[Main] Starting AI thread for: edit",
        "[AI Thread] Starting: edit",
        "[AI Thread] Using provider: ollama, model: phi3",
        "[AI Thread] Validating block IDs...",
        "[Block ID Validation] All 2 blocks have valid IDs",
        "[AI Thread] Finished, calling on_ai_finished()",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(EditTaskTest, AnswersThatAreNotOneObject) {
    struct Case {
        std::string answer;
        std::string message; // "*" at the end: a prefix
        std::string code;
    };
    // An empty answer counts as a provider failure, text with no object as "No JSON found", and
    // two objects, an unclosed one or braces in the wrong order each as a processing error.
    const Case cases[] = {
        {"", "Ollama error or timeout", "provider_failed"},
        {"I cannot do that.", "No JSON found in response", "bad_answer"},
        {R"({"settings": {"font": "Arial"}} and {"blocks": {}})", "Processing error: *",
         "bad_answer"},
        {R"(here: {"settings": {"font": "Arial"})", "Processing error: *", "bad_answer"},
        {R"(} backwards {)", "Processing error: *", "bad_answer"},
    };
    save(two_block_document());
    const auto revision = store.revision();
    for (const auto& c : cases) {
        const Json result = edit_with_answer(c.answer);
        EXPECT_EQ(result["success"], false) << c.answer;
        EXPECT_EQ(result["code"], c.code) << c.answer;
        const std::string message = result["message"];
        if (c.message.back() == '*')
            EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << message;
        else
            EXPECT_EQ(message, c.message);
    }
    // None of the five answers may raise the revision or change the font from the default "Segoe
    // UI".
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(document()["font"], "Segoe UI");
}

TEST_F(EditTaskTest, ProviderFailureNamesTheProviderAsGiven) {
    provider.set_handler([](const ProviderRequest&) { return ProviderReply{500, "{}"}; });
    // The message names the provider with its case adjusted ("GROQ" gives "Groq"), and an empty
    // name leaves only " error or timeout"; neither call reaches the fake provider.
    ask("edit", "GROQ", "");
    EXPECT_EQ(record()["message"], "Groq error or timeout");
    ask("edit", "", "");
    EXPECT_EQ(record(2)["message"], " error or timeout");
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(EditTaskTest, BlocksMergeIntoExistingRecordsAndNewOnesJoinTheCurrentPage) {
    Json start = two_block_document();
    start["pages"]["rolam"] = Json::array({"x"});
    save(start, "rolam");
    // hero_1's fields merge into its record, while image_9 and odd are new: both are appended to
    // the current page rolam in answer order, and the string is stored as given, for a count of 3.
    const Json result = edit_with_answer(R"({"blocks": {
        "hero_1": {"subtitle": "S", "title": "T"},
        "image_9": {"type": "image", "image": "kepek/a.jpg"},
        "odd": "a string is taken as it is"}})");
    EXPECT_EQ(result["blocks_modified"], 3);
    const Json file = saved();
    EXPECT_EQ(file["blocks_data"]["hero_1"],
              Json::parse(R"({"type": "hero", "id": "hero_1", "title": "T", "subtitle": "S"})"));
    EXPECT_EQ(file["blocks_data"]["image_9"]["id"], "image_9");
    EXPECT_EQ(file["blocks_data"]["odd"], "a string is taken as it is");
    EXPECT_EQ(file["pages"]["rolam"], Json::parse(R"(["x", "image_9", "odd"])"));
    EXPECT_EQ(file["pages"]["index"], Json::parse(R"(["text_1"])"));
}

TEST_F(EditTaskTest, NewBlocksJoinThePageThatIsCurrentWhenTheAnswerArrives) {
    Json start = two_block_document();
    start["pages"]["rolam"] = Json::array();
    save(start, "index");
    // The reply is held until release(), and switching the page meanwhile shows that the page is
    // chosen when the answer is merged, not when the question is asked.
    provider.set_handler([](const ProviderRequest&) {
        ProviderReply reply = ollama_says(R"({"blocks": {"text_2": {"type": "text"}}})");
        reply.hold = true;
        return reply;
    });
    ASSERT_EQ(ask()["status"], "started");
    ASSERT_TRUE(provider.wait_for_requests(1));
    store.set_current_page("rolam");
    provider.release();
    EXPECT_EQ(record()["blocks_modified"], 1);
    EXPECT_EQ(saved()["pages"]["rolam"], Json::array({"text_2"}));
    EXPECT_EQ(saved()["pages"]["index"], Json::array({"text_1"}));
}

TEST_F(EditTaskTest, ANewBlockWithoutAPageToJoinIsStillKeptAndCounted) {
    // The current page is absent from pages, so the new block is still stored with its id,
    // counted, and pages stay unchanged.
    save(two_block_document(), "no-such-page");
    const Json result = edit_with_answer(R"({"blocks": {"text_2": {"type": "text"}}})");
    EXPECT_EQ(result["blocks_modified"], 1);
    EXPECT_EQ(saved()["blocks_data"]["text_2"], Json::parse(R"({"type": "text", "id": "text_2"})"));
    EXPECT_EQ(saved()["pages"], two_block_document()["pages"]);
}

TEST_F(EditTaskTest, SettingsAreLimitedToTheSixEditableOnes) {
    save(two_block_document());
    // Of the four settings only site_title and theme are taken, theme even as a number; email and
    // pages keep their old values, and the count of 2 matches the two settings taken.
    const Json result = edit_with_answer(
        R"({"settings": {"site_title": "Új", "email": "x@y", "theme": 5, "pages": {}}})");
    EXPECT_EQ(result["blocks_modified"], 2);
    const Json file = saved();
    EXPECT_EQ(file["site_title"], "Új");
    EXPECT_EQ(file["theme"], 5);
    EXPECT_EQ(file["email"], two_block_document()["email"]);
    EXPECT_EQ(file["pages"], two_block_document()["pages"]);
}

TEST_F(EditTaskTest, WithNeitherMemberEveryMemberReplacesAWholeRecord) {
    save(two_block_document());
    // An object with neither member is read as whole records: hero_1 loses its old title and its
    // id, then gets the id back from its key, [1, 2] is stored as given, and no page changes.
    const Json result =
        edit_with_answer(R"({"hero_1": {"type": "hero", "title": "Only"}, "new_1": [1, 2]})");
    EXPECT_EQ(result["blocks_modified"], 2);
    const Json file = saved();
    EXPECT_EQ(file["blocks_data"]["hero_1"],
              Json::parse(R"({"type": "hero", "title": "Only", "id": "hero_1"})"));
    EXPECT_EQ(file["blocks_data"]["new_1"], Json::parse("[1, 2]"));
    EXPECT_EQ(file["pages"], two_block_document()["pages"]);
}

TEST_F(EditTaskTest, AnswersThatMergeNothingStillSave) {
    // A blocks member that is not an object, an empty settings object and an empty answer each
    // still save, raising the revision by exactly one with a count of 0.
    for (const char* answer : {R"({"blocks": [1]})", R"({"settings": {}})", "{}"}) {
        save(two_block_document());
        const auto revision = store.revision();
        const Json result = edit_with_answer(answer);
        EXPECT_EQ(result, Json::parse(R"({"success": true, "message": "Done!",
                                          "blocks_modified": 0})"))
            << answer;
        EXPECT_EQ(store.revision(), revision + 1) << answer;
    }
}

TEST_F(EditTaskTest, IdsAreMadeToMatchTheirKeys) {
    save(two_block_document());
    ConsoleCapture console;
    // text_1 carries a wrong id and new_1 none; both end equal to their keys and the report counts
    // two ids set.
    edit_with_answer(R"({"blocks": {"text_1": {"id": "other"}, "new_1": {"type": "text"}}})");
    const auto lines = console.lines();
    EXPECT_EQ(saved()["blocks_data"]["text_1"]["id"], "text_1");
    EXPECT_EQ(saved()["blocks_data"]["new_1"]["id"], "new_1");
    auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("[ID Mismatch] Block key 'text_1' but id is 'other' - updating to match key"));
    EXPECT_TRUE(has("[ID Fix] Block 'new_1' was missing 'id' field - fixed automatically"));
    EXPECT_TRUE(has("[Block ID Validation] Fixed 2 block ID issues"));
}

TEST(ValidateBlockIds, FixesReportsAndCarriesOn) {
    // a lacks an id, b is not an object, c has a numeric id and d is correct: two ids set, one
    // error, b kept as 7, and c's mismatch is the second line printed.
    Json document = Json::parse(R"({"blocks_data": {
        "a": {"type": "text"}, "b": 7, "c": {"id": 3}, "d": {"id": "d"}}})");
    ConsoleCapture console;
    const auto [fixed, errors] = ai::validate_and_fix_block_ids(document);
    const auto lines = console.lines();
    EXPECT_EQ(fixed, 2);
    EXPECT_EQ(errors, std::vector<std::string>{"Block 'b' is not a dictionary"});
    EXPECT_EQ(document["blocks_data"]["c"]["id"], "c");
    EXPECT_EQ(document["blocks_data"]["b"], 7);
    EXPECT_EQ(lines.at(1), "[ID Mismatch] Block key 'c' but id is '3' - updating to match key");

    // A null record counts among the 2 valid blocks and produces no error.
    Json valid = Json::parse(R"({"blocks_data": {"a": {"id": "a"}, "b": null}})");
    ConsoleCapture again;
    EXPECT_EQ(ai::validate_and_fix_block_ids(valid).first, 0);
    EXPECT_EQ(again.lines(),
              std::vector<std::string>{"[Block ID Validation] All 2 blocks have valid IDs"});

    // A blocks_data that is an array yields no ids set and one error whose message and console
    // line start with fixed prefixes.
    Json broken = Json::parse(R"({"blocks_data": [1]})");
    ConsoleCapture third;
    const auto [none, broken_errors] = ai::validate_and_fix_block_ids(broken);
    EXPECT_EQ(none, 0);
    ASSERT_EQ(broken_errors.size(), 1u);
    EXPECT_EQ(broken_errors[0].rfind("Error validating block IDs: ", 0), 0u);
    EXPECT_EQ(third.lines().at(0).rfind("[Block ID Validation Error] ", 0), 0u);
}

// Whatever fails in the merge or the save, the document, its revision and the file stay as they
// were: no half of an answer waits in memory for the next save.
TEST_F(EditTaskTest, AFailedMergeOrSaveChangesNothing) {
    // Each answer first merges a good new block, then meets one that cannot take fields: a string
    // for the existing object text_1, or fields for broken, whose record is the number 5.
    const char* answers[] = {
        // The first member merges, the second cannot take fields.
        R"({"blocks": {"new_1": {"type": "text"}, "text_1": "not fields"}})",
        R"({"blocks": {"new_1": {"type": "text"}, "broken": {"title": "x"}}})",
    };
    for (const char* answer : answers) {
        Json start = two_block_document();
        start["blocks_data"]["broken"] = 5;
        save(start);
        const auto revision = store.revision();
        // The file's exact text is kept to show afterwards that nothing was written.
        const std::string file = read_file(dir / "project" / "projekt.json");
        const Json result = edit_with_answer(answer);
        EXPECT_EQ(result["success"], false) << answer;
        EXPECT_EQ(result["message"].get<std::string>().rfind("Processing error: ", 0), 0u);
        EXPECT_EQ(store.revision(), revision);
        // new_1, merged before the failure, must be gone from memory too.
        EXPECT_FALSE(document()["blocks_data"].contains("new_1"));
        EXPECT_EQ(document()["pages"]["index"], Json::parse(R"(["text_1"])"));
        EXPECT_EQ(read_file(dir / "project" / "projekt.json"), file);
    }

    // A page list that is not a list.
    Json start = two_block_document();
    // index holds a string where a list is expected, so adding the new block n fails and the font
    // given in the same answer is not kept either.
    start["pages"]["index"] = "text_1";
    save(start);
    const auto revision = store.revision();
    EXPECT_EQ(
        edit_with_answer(R"({"settings": {"font": "Arial"}, "blocks": {"n": {}}})")["success"],
        false);
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(document()["font"], "Segoe UI");

    // A save that fails: a folder stands where projekt.json goes.
    save(two_block_document());
    fs::remove(dir / "project" / "projekt.json");
    // A folder in the file's place makes the save fail, and the revision and the title in memory
    // must stay as they were before the answer.
    fs::create_directory(dir / "project" / "projekt.json");
    const auto before = store.revision();
    const Json failed = edit_with_answer(R"({"settings": {"site_title": "Lost"}})");
    EXPECT_EQ(failed["message"].get<std::string>().rfind("Processing error: ", 0), 0u);
    EXPECT_EQ(store.revision(), before);
    EXPECT_EQ(document()["site_title"], two_block_document()["site_title"]);
}

TEST_F(EditTaskTest, AnAnswerTooDeepToReadBackIsRefused) {
    save(two_block_document());
    // The answer nests MAX_JSON_DEPTH levels; stored as a record under blocks_data it would sit
    // deeper still, past what a reader of projekt.json accepts.
    std::string deep = std::string(project::MAX_JSON_DEPTH - 1, '[') +
                       std::string(project::MAX_JSON_DEPTH - 1, ']');
    const Json result = edit_with_answer("{\"deep\": " + deep + "}");
    EXPECT_EQ(result["success"], false);
    EXPECT_FALSE(document()["blocks_data"].contains("deep"));
    // The project can still be read back whole.
    project::Store reader;
    // A fresh store opening the folder shows that projekt.json can still be loaded without error.
    reader.open_folder(dir / "project");
    EXPECT_TRUE(reader.load_error().empty());
}

TEST_F(EditTaskTest, NothingStartsWithoutAnOpenFolderOrBlocks) {
    project::Store fresh;
    ai::EditContext ctx = context();
    // A store with no folder opened gets an error reply at once instead of a started task.
    ai::EditContext unopened{fresh, ctx.app_root, ctx.endpoints, ctx.on_ai_finished, {}};
    EXPECT_EQ(ai::ask_ai_to_edit(unopened, "edit", "ollama", "phi3", ""),
              Json::parse(R"({"status": "error", "message": "No project folder is open",
                             "code": "no_folder"})"));

    // Without blocks_data the reply is no_project; in neither case is a request sent or a result
    // record delivered.
    Json without_blocks = two_block_document();
    without_blocks.erase("blocks_data");
    save(without_blocks);
    EXPECT_EQ(ask(),
              Json::parse(
                  R"({"status": "error", "message": "No project loaded", "code": "no_project"})"));
    EXPECT_TRUE(provider.requests().empty());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(records.empty());
}

TEST_F(EditTaskTest, AnAnswerForAnEarlierOpeningIsDropped) {
    save(two_block_document());
    const std::string file = read_file(dir / "project" / "projekt.json");
    provider.set_handler([](const ProviderRequest&) {
        ProviderReply reply = ollama_says(R"({"settings": {"site_title": "Elsewhere"}})");
        reply.hold = true;
        return reply;
    });
    ASSERT_EQ(ask()["status"], "started");
    ASSERT_TRUE(provider.wait_for_requests(1));
    // The same folder opened again counts as another opening.
    store.open_folder(dir / "project");
    // The revision is read after reopening, so the check shows that the late answer adds nothing
    // to the new opening.
    const auto revision = store.revision();
    provider.release();
    EXPECT_EQ(
        record(),
        Json({{"success", false}, {"message", ai::PROJECT_CHANGED}, {"code", "project_changed"}}));
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(read_file(dir / "project" / "projekt.json"), file);
}

TEST_F(EditTaskTest, TwoEditsInQuickSuccessionBothMergeAndCallBack) {
    save(two_block_document());
    provider.set_handler([](const ProviderRequest& request) {
        // The handler tells the questions apart by the prompt's start, so each gets its own block
        // whichever request arrives first.
        const bool first =
            Json::parse(request.body)["prompt"].get<std::string>().find("USER: first") == 0;
        return ollama_says(first ? R"({"blocks": {"a_1": {"type": "text"}}})"
                                 : R"({"blocks": {"b_1": {"type": "text"}}})");
    });
    ASSERT_EQ(ask("first")["status"], "started");
    ASSERT_EQ(ask("second")["status"], "started");
    EXPECT_EQ(record(1)["blocks_modified"], 1);
    EXPECT_EQ(record(2)["blocks_modified"], 1);
    const Json file = saved();
    EXPECT_TRUE(file["blocks_data"].contains("a_1"));
    EXPECT_TRUE(file["blocks_data"].contains("b_1"));
    // text_1 plus both new blocks: the second merge works on the document that the first one
    // saved.
    EXPECT_EQ(file["pages"]["index"].size(), 3u);
}

TEST_F(EditTaskTest, AnEmptyKeyMeansTheStoredOneWhichNoLineShows) {
    stored_groq_key = "gsk-stored-5e1d";
    save(two_block_document());
    provider.set_handler([](const ProviderRequest&) { return ProviderReply{401, "{}"}; });
    ConsoleCapture console;
    // The name " groq " and the blank key "  " still lead to the stored key, seen in the
    // authorization header, while the message repeats the name untrimmed. No printed line may show
    // the key, not even the one naming the instruction that contains its text.
    ask("use gsk-stored-5e1d here", " groq ", "  ");
    const Json result = record();
    const auto lines = console.lines();
    EXPECT_EQ(provider.requests().at(0).headers.at("authorization"), "Bearer gsk-stored-5e1d");
    EXPECT_EQ(result["message"], " groq  error or timeout");
    EXPECT_GE(lines.size(), 4u);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("gsk-stored-5e1d"), std::string::npos) << line;
}

} // namespace
} // namespace folio::test
