// Load, fetch and save of a project document of 1,000 and of 10,000 blocks.
//
// Prints the median of several runs of each step and the growth from 1,000 to 10,000 blocks,
// beside references measured in the same run: the JSON library's own parse and dump of the same
// text, which show the share of parsing in the load and the floor of the writer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "common/atomic_write.hpp"
#include "project/json_io.hpp"
#include "project/store.hpp"

namespace fs = std::filesystem;
using folio::project::Json;

namespace {

// Builds a test document from default_data without ai_settings, replacing any pages, titles and
// order with `pages` fresh ones keyed "index", "oldal-1", and so on. Block b takes type types[b %
// 5] and goes to page b % pages; for example, block 7 in the 20-page case is "image_text" on page
// 7. `pages` must be positive, since it is a divisor.
Json make_document(int blocks, int pages) {
    Json data = folio::project::default_data();
    data.erase("ai_settings");
    data["pages"] = Json::object();
    data["page_titles"] = Json::object();
    data["page_order"] = Json::array();
    const char* types[] = {"hero", "text", "image_text", "photo_grid", "container"};
    for (int p = 0; p < pages; ++p) {
        std::string key = p == 0 ? "index" : "oldal-" + std::to_string(p);
        data["pages"][key] = Json::array();
        data["page_titles"][key] = "Oldal " + std::to_string(p) + " – Árvíztűrő";
        data["page_order"].push_back(key);
    }
    // The blocks are dealt across the page keys in the order the object's items() yields them,
    // which need not match page_order.
    std::vector<std::string> keys;
    for (auto& [key, value] : data["pages"].items())
        keys.push_back(key);
    for (int b = 0; b < blocks; ++b) {
        std::string type = types[b % 5];
        char suffix[16];
        // The product is unsigned, so it wraps modulo 2^32 and always prints as eight hex digits.
        // The buffer holds those digits and the terminator. Multiplying by an odd number is a
        // bijection modulo 2^32, so ids are distinct for every block count used here.
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(b * 2654435761u));
        std::string id = type + "_" + suffix;
        Json block = {{"type", type}, {"id", id}, {"height", 0}};
        block["title"] = "Szekció " + std::to_string(b) + " — őszi fények";
        block["text"] = std::string(300, 'a') + " Ez egy hosszabb magyar szöveg ékezetekkel: "
                                                "árvíztűrő tükörfúrógép.";
        block["image"] = "kepek/kep_" + std::to_string(b) + ".jpg";
        block["overlay"] = 0.6;
        // Only every fifth block, the photo_grid ones, carries the six-entry images array, which
        // makes those blocks the largest.
        if (type == "photo_grid") {
            block["images"] = Json::array();
            for (int i = 0; i < 6; ++i)
                block["images"].push_back({{"path", "kepek/g" + std::to_string(i) + ".jpg"},
                                           {"alt", "Kép"},
                                           {"caption", ""}});
        }
        data["blocks_data"][id] = std::move(block);
        data["pages"][keys[static_cast<std::size_t>(b % pages)]].push_back(id);
    }
    return data;
}

// Returns times[size / 2] after sorting: for 7 runs that is index 3, the true median. For an even
// count it is the upper of the two middle values. `runs` must be at least 1, or the index reads an
// empty vector.
double median_ms(int runs, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Figures {
    double load, parse, library_parse, fetch, save, write_text, library_dump;
    std::size_t bytes;
};

// Each size writes to its own folder, doc1000 or doc10000, under root. The steps run in a fixed
// order: fetch and save use the store that the load step opened, and save writes the document back
// into the same folder on every run.
Figures measure(int blocks, int pages, const fs::path& root, int runs) {
    fs::path folder = root / ("doc" + std::to_string(blocks));
    fs::create_directories(folder);
    Json document = make_document(blocks, pages);
    std::string text = folio::project::to_file_form(document);
    folio::write_file_atomic(folder / "projekt.json", text);

    Figures f{};
    f.bytes = text.size();
    folio::project::Store store;
    // Every run after the first reopens a folder the store already has open.
    f.load = median_ms(runs, [&] { store.open_folder(folder); });
    f.parse = median_ms(runs, [&] { folio::project::parse_json(text); });
    f.library_parse = median_ms(runs, [&] { Json parsed = Json::parse(text); });
    f.fetch = median_ms(runs, [&] { (void)store.get_project_data(); });
    f.save = median_ms(runs, [&] { store.save_project_data(document); });
    f.write_text = median_ms(runs, [&] { (void)folio::project::to_file_form(document); });
    f.library_dump = median_ms(runs, [&] { (void)document.dump(4, ' ', true); });
    return f;
}

} // namespace

// One fetch of an opened document of `blocks` blocks, for counting instructions with
// `valgrind --tool=callgrind --toggle-collect='*fetch_once*'` (counts are free of machine noise).
__attribute__((noinline)) void fetch_once(folio::project::Store& store) {
    // Binding the result to a local keeps the copy's construction and destruction inside the
    // function that callgrind collects.
    Json copy = store.get_project_data();
}

// Uses blocks / 50 pages, so 1,000 blocks gives 20 pages, the same ratio as the timed run.
// `blocks` must be at least 50 so that pages is positive.
int count_fetch(int blocks) {
    std::string pattern = (fs::temp_directory_path() / "folio-bench-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it takes the string's mutable
    // buffer.
    fs::path root = ::mkdtemp(pattern.data());
    folio::write_file_atomic(root / "projekt.json",
                             folio::project::to_file_form(make_document(blocks, blocks / 50)));
    folio::project::Store store;
    store.open_folder(root);
    store.get_project_data(); // warm the caches; measure the steady fetch
    fetch_once(store);
    fs::remove_all(root);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--fetch-once")
        return count_fetch(std::atoi(argv[2]));
    // A first argument other than --fetch-once sets the number of runs; without one, 7 runs are
    // made.
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    std::string pattern = (fs::temp_directory_path() / "folio-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "web");

    Figures small = measure(1000, 20, root, runs);
    Figures large = measure(10000, 200, root, runs);
    fs::remove_all(root);

    std::printf("median of %d runs, milliseconds\n", runs);
    std::printf("%-38s %12s %12s %8s\n", "step", "1,000 blk", "10,000 blk", "growth");
    // Growth is b / a. With ten times the blocks, 2.00 ms against 20.00 ms prints 10.0x, which is
    // linear scaling.
    auto row = [](const char* name, double a, double b) {
        std::printf("%-38s %12.2f %12.2f %7.1fx\n", name, a, b, b / a);
    };
    std::printf("%-38s %12zu %12zu\n", "projekt.json bytes", small.bytes, large.bytes);
    row("load (open: read, parse, repair, merge)", small.load, large.load);
    row("  of which parsing", small.parse, large.parse);
    row("  library's own parse (reference)", small.library_parse, large.library_parse);
    row("fetch (get_project_data)", small.fetch, large.fetch);
    row("save (save_project_data, fsync)", small.save, large.save);
    row("  of which the file form text", small.write_text, large.write_text);
    row("  library's own dump (reference)", small.library_dump, large.library_dump);
    // The parse and the load are medians of separate runs, so this share is a ratio of medians,
    // not a measured split of one load.
    std::printf("parse share of load: %.0f%% (1,000), %.0f%% (10,000)\n",
                100 * small.parse / small.load, 100 * large.parse / large.load);
    return 0;
}
