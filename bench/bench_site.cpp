// Site generation through the bridge of the real program, beside Pillow's variant job over the
// same pictures, in one run:
//  - a generated portfolio of 20 pages and 200 blocks (every block type) whose pictures are the
//    corpus pictures hard-linked into kepek/, and 3 portfolio projects whose folders
//    munkaim/<slug>/ hold corpus pictures (one as the gallery tile's cover.jpg) and a text file;
//    every corpus picture is one picture of the site, shown once or many times;
//  - the first (cold) generate_website, with ping round trips from a second connection all the
//    while, and the progress notifications timed to split the run into its stages;
//  - a second (warm) run with every variant fresh;
//  - Pillow's variant job over the same pictures as a child process (wall time and peak memory
//    from wait4), and the codec floor of those pictures (decoding each once, one core);
//  - the program's peak memory (VmHWM) read after its runs, before it exits.
//
// usage: bench_site [--rounds N] [--ping-interval MS] [--env NAME=VALUE]... [--folio-only]
//                   [--modern-formats] [--keep FOLDER] CORPUS PEERS
//   CORPUS  pictures made by make_corpus.sh (JPEG, PNG, WebP)
//   PEERS   the folder of the peer scripts (pillow_variants.py, floor.sh)
//   --rounds N            rounds, each with a fresh project and program (default 1); medians
//   --ping-interval MS    pause between two pings of the second connection (default 10)
//   --env NAME=VALUE      an environment variable for the program (allocator or libvips settings)
//   --folio-only          leaves out Pillow and the codec floor (no ratio against Pillow)
//   --modern-formats      the document asks for WebP twins (modern_image_formats): the run's
//                         extra cost against a run without (Pillow makes no twins)
//   --keep FOLDER         keeps the generated project of the last round at FOLDER (replacing
//                         what is there), e.g. for bench_publish
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include "../tests/app/support/folio_process.hpp"
#include "../tests/app/support/ws_client.hpp"
#include "bench_support.hpp"
#include "project/slug.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace folio::bench;
using folio::test::FolioProcess;
using folio::test::WsClient;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr int PAGES = 20;
constexpr int BLOCKS_PER_PAGE = 10;
constexpr std::array<int, 6> WIDTHS{480, 800, 1200, 1600, 2000, 2400};

// The value at quantile q of the samples (nearest rank).
double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
}

bool is_jpeg(const fs::path& file) {
    const auto ext = lower_extension(file);
    return ext == ".jpg" || ext == ".jpeg";
}

// Upright width and height from the header.
std::pair<int, int> upright_size(const fs::path& file) {
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    if (image == nullptr) {
        vips_error_clear();
        return {0, 0};
    }
    const bool swap = vips_image_get_orientation_swap(image);
    const std::pair size =
        swap ? std::pair{image->Ysize, image->Xsize} : std::pair{image->Xsize, image->Ysize};
    g_object_unref(image);
    return size;
}

// A hard link of `from` at `to`, a copy when the two lie on different file systems.
void link_or_copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
}

// User and system CPU seconds of a process so far.
double process_cpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The number of a field of /proc/<pid>/status ("VmHWM" in kilobytes, "Threads").
double status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            return std::atof(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

// A memory field of /proc/<pid>/status in megabytes ("VmHWM", "VmRSS").
double status_mb(pid_t pid, const std::string& name) {
    return status_field(pid, name) / 1024.0;
}

// Where each corpus picture goes in the site.
struct SitePlan {
    std::vector<std::pair<fs::path, std::string>> placed; // corpus file → project-relative path
    std::vector<std::string> kepek;                       // project-relative, for the blocks
    std::vector<std::string> project_names;
    std::vector<std::string> slugs;
};

// The first three JPEGs become the covers of the three projects; of the rest every fourth goes
// into a project folder (in turn), the others into kepek/.
SitePlan plan_site(const std::vector<fs::path>& files) {
    SitePlan plan;
    plan.project_names = {"Esküvők", "Természet", "Sport"};
    for (const auto& name : plan.project_names) {
        plan.slugs.push_back(
            folio::project::slug_with_fallback(name, folio::project::SlugUse::project));
    }
    std::vector<fs::path> rest;
    std::size_t covers = 0;
    for (const auto& file : files) {
        if (covers < plan.slugs.size() && is_jpeg(file)) {
            plan.placed.push_back({file, "munkaim/" + plan.slugs[covers++] + "/cover.jpg"});
        } else {
            rest.push_back(file);
        }
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string name = rest[i].filename().string();
        if (i % 4 == 3) {
            plan.placed.push_back(
                {rest[i], "munkaim/" + plan.slugs[(i / 4) % plan.slugs.size()] + "/" + name});
        } else {
            plan.placed.push_back({rest[i], "kepek/" + name});
            plan.kepek.push_back("kepek/" + name);
        }
    }
    return plan;
}

const char* const LOREM =
    "Árvíztűrő tükörfúrógép: a fény, a tér és a pillanat. Minden kép egy történet, amelyet "
    "a helyszínen, természetes fényben készítettem.";

// The document of the portfolio: 20 pages of 10 blocks. Page p holds a hero, two text blocks,
// a picture-and-text block each way, a photo grid of six pictures, a full-width picture, a
// container (text, picture, button), a button, and a gallery (even pages) or raw markup (odd
// pages). Pictures are taken from kepek/ in turn, so every one is shown.
ordered_json make_document(const SitePlan& plan, bool modern_formats) {
    std::size_t next_picture = 0;
    const auto picture = [&] { return plan.kepek[next_picture++ % plan.kepek.size()]; };
    ordered_json pages = ordered_json::object();
    ordered_json order = ordered_json::array();
    ordered_json titles = ordered_json::object();
    ordered_json descriptions = ordered_json::object();
    ordered_json hidden = ordered_json::object();
    ordered_json blocks = ordered_json::object();
    const std::vector<std::string> keys = {
        "index",     "rolam",   "kapcsolat", "portrek",  "tajkepek",  "eskuvok",   "sport",
        "varosok",   "utazas",  "termekek",  "etelek",   "epiteszet", "divat",     "allatok",
        "koncertek", "szinhaz", "gyerekek",  "csaladok", "arak",      "impresszum"};
    const std::vector<std::string> page_titles = {
        "Főoldal",   "Rólam",   "Kapcsolat", "Portrék",  "Tájképek",  "Esküvők",   "Sport",
        "Városok",   "Utazás",  "Termékek",  "Ételek",   "Építészet", "Divat",     "Állatok",
        "Koncertek", "Színház", "Gyerekek",  "Családok", "Árak",      "Impresszum"};
    unsigned serial = 0;
    const auto id_for = [&](const std::string& type) {
        char id[48];
        std::snprintf(id, sizeof id, "%s_%08x", type.c_str(), ++serial * 2654435761u);
        return std::string(id);
    };
    for (int p = 0; p < PAGES; ++p) {
        const std::string& key = keys[static_cast<std::size_t>(p)];
        const std::string title = page_titles[static_cast<std::size_t>(p)];
        ordered_json ids = ordered_json::array();
        const auto add = [&](ordered_json block) {
            const std::string id = id_for(block["type"]);
            block["id"] = id;
            ids.push_back(id);
            blocks[id] = std::move(block);
        };
        add({{"type", "hero"},
             {"image", picture()},
             {"title", title},
             {"subtitle", "Fotográfia & Vizuális Művészet"},
             {"text_align", "center"},
             {"height", p == 0 ? "80" : "50"},
             {"overlay", 0.4}});
        add({{"type", "text"},
             {"title", title + " – bevezető"},
             {"text", std::string(LOREM) + "\n" + LOREM},
             {"text_align", "center"},
             {"height", "auto"}});
        add({{"type", "image_text"},
             {"image", picture()},
             {"alt", title + " kép"},
             {"description", "Képaláírás: " + title},
             {"title", "Történet"},
             {"text", LOREM},
             {"text_align", "left"}});
        ordered_json grid = ordered_json::array();
        for (int i = 0; i < 6; ++i) {
            if (i % 2 == 0) {
                grid.push_back(picture());
            } else {
                grid.push_back({{"path", picture()},
                                {"alt", title + " " + std::to_string(i)},
                                {"caption", ""}});
            }
        }
        add({{"type", "photo_grid"},
             {"title", "Válogatás"},
             {"images", grid},
             {"grid_layout", p % 3 == 0 ? "column" : "row"}});
        add({{"type", "image"}, {"image", picture()}, {"alt", title}, {"caption", LOREM}});
        add({{"type", "text"}, {"title", "Részletek"}, {"text", LOREM}, {"text_align", "left"}});
        add({{"type", "image_text_left"},
             {"image", picture()},
             {"alt", title + " bal"},
             {"description", ""},
             {"title", "Munkamódszer"},
             {"text", LOREM},
             {"text_align", "right"}});
        add({{"type", "container"},
             {"container_layout", "row"},
             {"container_gap", "20px"},
             {"container_items",
              {{{"type", "text"}, {"content", LOREM}, {"text_align", "left"}},
               {{"type", "image"}, {"src", picture()}, {"alt", "Részlet"}, {"max_height", "300"}},
               {{"type", "button"}, {"text", "Ajánlatkérés"}, {"url", "kapcsolat.html"}}}}});
        add({{"type", "button"},
             {"button_text", "Írj nekem"},
             {"button_url", "kapcsolat.html"},
             {"button_color", "#007acc"},
             {"button_align", "center"}});
        if (p % 2 == 0) {
            add({{"type", "gallery"}, {"title", "Munkáim"}});
        } else {
            add({{"type", "html"},
                 {"html_code", "<div class=\"embed\"><p>Beágyazott tartalom a(z) " + title +
                                   " oldalon.</p></div>"}});
        }
        pages[key] = ids;
        order.push_back(key);
        titles[key] = title;
        descriptions[key] = title + " – portfólió oldal";
        hidden[key] = key == "impresszum";
    }
    ordered_json document = ordered_json::object();
    document["site_title"] = "Minta Portfólió";
    document["site_subtitle"] = "Fotográfia & Vizuális Művészet";
    document["site_description"] = "Egy fotós portfóliója";
    document["footer_text"] = "Minden jog fenntartva © 2025";
    document["email"] = "info@example.com";
    document["site_url"] = "https://portfolio.example.com";
    document["projects"] = plan.project_names;
    document["theme"] = "Dark";
    document["font"] = "Segoe UI";
    document["pages"] = pages;
    document["page_titles"] = titles;
    document["page_descriptions"] = descriptions;
    document["page_order"] = order;
    document["page_hidden"] = hidden;
    document["blocks_data"] = blocks;
    if (modern_formats) {
        document["modern_image_formats"] = true;
    }
    return document;
}

// A fresh project folder at `project`: the pictures linked into place, a text file per project
// folder, projekt.json.
void build_project(const fs::path& project, const SitePlan& plan, const ordered_json& document) {
    fs::remove_all(project);
    fs::create_directories(project / "kepek");
    for (const auto& [file, relative] : plan.placed) {
        link_or_copy(file, project / relative);
    }
    std::string text = LOREM;
    text.append("\n\n").append(LOREM).append("\n");
    for (const auto& slug : plan.slugs) {
        folio::test::write_file(project / "munkaim" / slug / "leiras.txt", text);
    }
    folio::test::write_file(project / "projekt.json", document.dump(4));
}

// Moves the generated project to `to`, replacing what is there (a copy when `to` lies on
// another file system; its pictures stay hard links of the corpus only when moved).
void keep_project(const fs::path& project, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    std::error_code error;
    fs::rename(project, to, error);
    if (error) {
        fs::copy(project, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    std::printf("generated project kept at %s\n", to.c_str());
}

// Number of variant files the pictures of the site should have: with `twins_only`, only those
// that get a WebP twin (the JPEG and PNG pictures').
int expected_variants(const SitePlan& plan, bool twins_only = false) {
    int count = 0;
    for (const auto& [file, relative] : plan.placed) {
        const std::string ext = file.extension().string();
        if (twins_only && ext != ".jpg" && ext != ".jpeg" && ext != ".png") {
            continue;
        }
        const int width = upright_size(file).first;
        for (const int s : WIDTHS) {
            count += s <= width;
        }
    }
    return count;
}

int files_under(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        count += it->is_regular_file();
    }
    return count;
}

// The ping round trips of a second connection, back to back with `interval` between them, until
// `stop`; progress notifications that arrive on it are skipped.
struct PingLoop {
    std::vector<double> millis;
    bool failed = false;
};

void ping_loop(WsClient& client, const std::atomic<bool>& stop, std::chrono::milliseconds interval,
               PingLoop& out) {
    long long id = 1'000'000;
    while (!stop) {
        const auto start = Clock::now();
        ++id;
        client.send_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump());
        for (;;) {
            const auto text = client.receive(std::chrono::seconds(60));
            if (!text) {
                out.failed = true;
                return;
            }
            const auto message = json::parse(*text);
            if (message.contains("id") && message["id"] == id) {
                if (message.value("result", json()) != "pong") {
                    out.failed = true;
                }
                break;
            }
        }
        out.millis.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(interval);
    }
}

// One generate_website call on `client`: its wall time and CPU time, when the progress
// notifications came, and the answer. Notifications are sent at most about ten a second, so a
// stage that takes less than that may send none; the variants stage sends one when it starts and,
// unless two pictures end within that interval, one when its last picture is done.
struct Generation {
    double wall = 0;
    double cpu = 0;
    double first_notification = 0; // seconds from the call: the variants stage begins
    double variants_done = 0;      // the last variants notification
    std::string answer;
    int notifications = 0;
};

Generation generate(WsClient& client, pid_t pid, long long id) {
    Generation out;
    const double cpu_before = process_cpu(pid);
    const auto start = Clock::now();
    client.send_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "generate_website"}}.dump());
    for (;;) {
        const auto text = client.receive(std::chrono::minutes(30));
        if (!text) {
            out.answer = "(no answer)";
            break;
        }
        const auto message = json::parse(*text);
        if (message.contains("id")) {
            if (message["id"] == id) {
                out.wall = seconds_since(start);
                out.answer = message.value("result", message.dump());
                break;
            }
            continue;
        }
        if (message.value("method", "") == "on_generate_progress") {
            const double at = seconds_since(start);
            if (out.notifications++ == 0) {
                out.first_notification = at;
            }
            if (message["params"][0].value("stage", "") == "variants") {
                out.variants_done = at;
            }
        }
    }
    out.cpu = process_cpu(pid) - cpu_before;
    return out;
}

// The program's resident memory and thread count, sampled every 100 ms during the cold run.
struct MemorySamples {
    std::vector<double> rss_mb;
    double peak_at = 0; // seconds from the start of sampling
    int max_threads = 0;
};

void sample_memory(pid_t pid, const std::atomic<bool>& stop, MemorySamples& out) {
    const auto start = Clock::now();
    double peak = 0;
    while (!stop) {
        const double rss = status_mb(pid, "VmRSS");
        out.rss_mb.push_back(rss);
        if (rss > peak) {
            peak = rss;
            out.peak_at = seconds_since(start);
        }
        out.max_threads = std::max(out.max_threads, int(status_field(pid, "Threads")));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

struct Round {
    Generation cold;
    Generation warm;
    std::vector<double> ping;
    MemorySamples memory;
    double rss_after_cold = 0; // resident memory with the program idle again
    double peak_mb = 0;
    int made_cold = 0; // "[GEN]" lines of the runs
    int made_warm = 0;
    int variant_files = 0;
    Run pillow;
    Run floor;
};

int count_lines(FolioProcess& folio, const std::string& prefix) {
    int count = 0;
    for (const auto& line : folio.lines()) {
        count += line.starts_with(prefix);
    }
    return count;
}

// One round of Folio: a fresh project and program, the cold run with pings beside it, the warm
// run, the peak memory.
bool run_folio(const fs::path& work, int round, const SitePlan& plan, const ordered_json& document,
               std::chrono::milliseconds ping_interval,
               const std::map<std::string, std::string>& env, Round& out) {
    const fs::path project = work / "project";
    build_project(project, plan, document);
    const fs::path run_root = work / ("run-" + std::to_string(round));
    FolioProcess folio(FOLIO_BINARY, run_root, env);
    const int port = folio.port();
    auto bridge = WsClient::open(port, FolioProcess::TOKEN);
    auto pinger = WsClient::open(port, FolioProcess::TOKEN);
    folio.set_dialog_answer(project);
    if (bridge->result("select_working_directory") != true) {
        std::fprintf(stderr, "the project did not open:\n%s\n", folio.output().c_str());
        return false;
    }
    const auto loaded = bridge->result("get_project_data");
    std::size_t block_count = 0;
    for (const auto& [key, ids] : loaded["pages"].items()) {
        block_count += ids.size();
    }
    if (loaded["pages"].size() != PAGES || block_count != PAGES * BLOCKS_PER_PAGE ||
        loaded["blocks_data"].size() != PAGES * BLOCKS_PER_PAGE) {
        std::fprintf(stderr, "the project opened with %zu pages and %zu blocks\n",
                     loaded["pages"].size(), block_count);
        return false;
    }

    std::atomic<bool> stop{false};
    PingLoop pings;
    std::thread ping_thread([&] { ping_loop(*pinger, stop, ping_interval, pings); });
    std::thread memory_thread([&] { sample_memory(folio.pid(), stop, out.memory); });
    out.cold = generate(*bridge, folio.pid(), 1);
    stop = true;
    ping_thread.join();
    memory_thread.join();
    out.rss_after_cold = status_mb(folio.pid(), "VmRSS");
    out.ping = std::move(pings.millis);
    out.made_cold = count_lines(folio, "[GEN]");
    if (pings.failed) {
        std::fprintf(stderr, "a ping went unanswered during the cold run\n");
    }
    out.warm = generate(*bridge, folio.pid(), 2);
    out.made_warm = count_lines(folio, "[GEN]") - out.made_cold;
    out.peak_mb = status_mb(folio.pid(), "VmHWM");
    out.variant_files = files_under(project / "smal");

    const std::string success = "Website generated successfully in:\n" + project.string();
    for (const auto* run : {&out.cold, &out.warm}) {
        if (run->answer != success) {
            std::fprintf(stderr, "generation answered: %s\noutput:\n%s\n", run->answer.c_str(),
                         folio.output().c_str());
            return false;
        }
    }
    bridge->close();
    pinger->close();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int rounds = 1;
    int ping_ms = 10;
    std::map<std::string, std::string> env; // for the program, e.g. allocator settings
    bool peers_run = true;
    bool modern_formats = false;
    fs::path keep; // where the last round's project goes, when set
    while (!args.empty() && args[0].starts_with("--")) {
        if (args[0] == "--folio-only") {
            peers_run = false; // Pillow and the floor left out: for looking into Folio alone
            args.erase(args.begin());
            continue;
        }
        if (args[0] == "--modern-formats") {
            modern_formats = true;
            args.erase(args.begin());
            continue;
        }
        if (args.size() < 2) {
            break;
        }
        if (args[0] == "--rounds") {
            rounds = std::max(1, std::atoi(args[1].c_str()));
        } else if (args[0] == "--ping-interval") {
            ping_ms = std::max(0, std::atoi(args[1].c_str()));
        } else if (args[0] == "--keep") {
            keep = fs::absolute(args[1]);
        } else if (args[0] == "--env" && args[1].find('=') != std::string::npos) {
            const auto eq = args[1].find('=');
            env[args[1].substr(0, eq)] = args[1].substr(eq + 1);
        } else {
            break;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: bench_site [--rounds N] [--ping-interval MS] [--env NAME=VALUE]... "
                     "[--folio-only] [--modern-formats] [--keep FOLDER] CORPUS PEERS\n");
        return 2;
    }
    const fs::path corpus = fs::absolute(args[0]);
    const fs::path peers = fs::absolute(args[1]);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        return 1;
    }
    const auto files = corpus_files(corpus);
    if (files.size() < 4) {
        std::fprintf(stderr, "the corpus %s holds %zu pictures; make one with make_corpus.sh\n",
                     corpus.c_str(), files.size());
        return 1;
    }
    double megapixels = 0;
    for (const auto& file : files) {
        const auto [w, h] = upright_size(file);
        megapixels += w * double(h) / 1e6;
    }

    char pattern[] = "/tmp/folio-bench-site-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    const SitePlan plan = plan_site(files);
    const ordered_json document = make_document(plan, modern_formats);
    // Pillow's job and the floor take the same pictures: one link of each picture of the site.
    const fs::path sources = work / "sources";
    for (const auto& [file, relative] : plan.placed) {
        link_or_copy(file, sources / file.filename());
    }
    const int expected = expected_variants(plan);
    const int twins = modern_formats ? expected_variants(plan, true) : 0;
    std::map<std::string, int> shown;
    for (const auto& [id, block] : document["blocks_data"].items()) {
        const std::string text = block.dump();
        for (const auto& picture : plan.kepek) {
            for (std::size_t at = text.find(picture); at != std::string::npos;
                 at = text.find(picture, at + 1)) {
                ++shown[picture];
            }
        }
    }
    int least_shown = 1 << 30;
    for (const auto& picture : plan.kepek) {
        least_shown = std::min(least_shown, shown[picture]);
    }
    std::printf("corpus: %zu pictures, %.0f MP (%s)\n", files.size(), megapixels, corpus.c_str());
    std::printf("site: %d pages, %d blocks; %zu pictures in kepek/ (each shown %d+ times), "
                "%zu in %zu project folders; %d variants to make\n",
                PAGES, PAGES * BLOCKS_PER_PAGE, plan.kepek.size(), least_shown,
                plan.placed.size() - plan.kepek.size(), plan.slugs.size(), expected);
    if (modern_formats) {
        std::printf("WebP twins asked for (modern_image_formats): %d beside the variants, so "
                    "%d files under smal/\n",
                    twins, expected + twins);
    }
    std::printf("%d round(s), medians; ping every %d ms during the cold run; load average %s\n\n",
                rounds, ping_ms, load_average().c_str());
    for (const auto& [name, value] : env) {
        std::printf("program environment: %s=%s\n", name.c_str(), value.c_str());
    }
    std::fflush(stdout);

    const bool pillow =
        peers_run && run_program({"/usr/bin/python3", "-c", "import PIL"}, {}, true).status == 0;
    if (peers_run && !pillow) {
        std::printf("Pillow: not installed (python3-pil), skipped\n");
    }
    const bool floor =
        peers_run && have_program("djpeg") && have_program("dwebp") && have_program("vips");
    if (peers_run && !floor) {
        std::printf("codec floor: needs libjpeg-turbo-progs, webp and libvips-tools; skipped\n");
    }

    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        Round r;
        if (!run_folio(work, round, plan, document, std::chrono::milliseconds(ping_ms), env, r)) {
            fs::remove_all(work);
            return 1;
        }
        if (pillow) {
            const fs::path out = work / "pillow";
            fs::remove_all(out);
            r.pillow = run_program({"/usr/bin/python3", peers / "pillow_variants.py", sources, out},
                                   {}, true);
            if (r.pillow.status != 0) {
                std::printf("Pillow failed (status %d)\n", r.pillow.status);
            }
        }
        if (floor) {
            r.floor = run_program({"bash", peers / "floor.sh", "half", sources}, {}, true);
        }
        std::printf("round %d: cold %.2f s, warm %.3f s, Pillow %.2f s, floor %.2f s "
                    "(load average %s)\n",
                    round + 1, r.cold.wall, r.warm.wall, r.pillow.wall, r.floor.wall,
                    load_average().c_str());
        std::fflush(stdout);
        results.push_back(std::move(r));
    }

    const auto collect = [&](auto get) {
        std::vector<double> values;
        for (const auto& r : results) {
            values.push_back(get(r));
        }
        return values;
    };
    const double cold = median(collect([](const Round& r) { return r.cold.wall; }));
    const double cold_cpu = median(collect([](const Round& r) { return r.cold.cpu; }));
    const double warm = median(collect([](const Round& r) { return r.warm.wall; }));
    const double pillow_wall = median(collect([](const Round& r) { return r.pillow.wall; }));
    const double pillow_cpu = median(collect([](const Round& r) { return r.pillow.cpu; }));
    const double floor_wall = median(collect([](const Round& r) { return r.floor.wall; }));
    const double first_at =
        median(collect([](const Round& r) { return r.cold.first_notification; }));
    const double variants_at = median(collect([](const Round& r) { return r.cold.variants_done; }));
    double peak = 0;
    double pillow_peak = 0;
    std::vector<double> pings;
    for (const auto& r : results) {
        peak = std::max(peak, r.peak_mb);
        pillow_peak = std::max(pillow_peak, r.pillow.peak_mb);
        pings.insert(pings.end(), r.ping.begin(), r.ping.end());
    }
    const Round& first = results.front();
    const double ping_median = quantile(pings, 0.5);
    const double ping_p99 = quantile(pings, 0.99);
    const double ping_max = pings.empty() ? 0 : *std::max_element(pings.begin(), pings.end());

    std::printf("\nFolio, generate_website through the bridge\n");
    std::printf("  cold run        %8.2f s wall %8.2f s CPU (%.2f cores)  variants made %d of %d "
                "expected, %d files under smal/\n",
                cold, cold_cpu, cold_cpu / cold, first.made_cold, expected, first.variant_files);
    std::printf("    before the variants stage %.2f s; variants stage %.2f s; pages, gallery "
                "pages and sitemap %.2f s (from the progress notifications, within 0.1 s)\n",
                first_at, variants_at - first_at, cold - variants_at);
    std::printf("  warm run        %8.3f s wall  variants made %d\n", warm, first.made_warm);
    std::printf("  peak memory     %8.0f MB (VmHWM after both runs)\n", peak);
    std::printf(
        "    resident during the first cold run: median %.0f MB, highest %.0f MB at %.1f s; "
        "%d threads at most; %.0f MB once idle after it\n",
        median(first.memory.rss_mb),
        first.memory.rss_mb.empty()
            ? 0.0
            : *std::max_element(first.memory.rss_mb.begin(), first.memory.rss_mb.end()),
        first.memory.peak_at, first.memory.max_threads, first.rss_after_cold);
    std::printf("  ping during the cold run: %zu round trips, median %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
                pings.size(), ping_median, ping_p99, ping_max);
    if (pillow) {
        std::printf("Pillow variant job (same pictures)  %8.2f s wall %8.2f s CPU  peak %.0f MB\n",
                    pillow_wall, pillow_cpu, pillow_peak);
    }
    if (floor) {
        std::printf("codec floor (floor.sh half: each picture decoded once, one core)  %.2f s wall "
                    "%.2f s CPU\n",
                    floor_wall, median(collect([](const Round& r) { return r.floor.cpu; })));
    }

    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("\nTargets\n");
    if (pillow) {
        std::printf("  Pillow / cold            %6.2f   (target >= 7)      %s\n",
                    pillow_wall / cold, verdict(pillow_wall / cold >= 7));
    }
    if (pillow) {
        // On two otherwise idle cores Pillow's one thread has a core to itself and the run at
        // best both: the wall ratio then reaches at most twice the CPU ratio.
        std::printf(
            "    CPU: Pillow / cold     %6.2f   (on two idle cores the wall ratio reaches at "
            "most %.2f)\n",
            pillow_cpu / cold_cpu, 2 * pillow_cpu / cold_cpu);
    }
    std::printf("  warm / cold              %6.2f%%  (target < 5%%)      %s\n", 100 * warm / cold,
                verdict(warm / cold < 0.05));
    std::printf("  peak memory              %6.0f MB (target < 400 MB) %s\n", peak,
                verdict(peak < 400));
    std::printf("  ping p99 during cold     %6.2f ms (target <= 50 ms) %s\n", ping_p99,
                verdict(ping_p99 <= 50));
    if (floor) {
        std::printf("  cold / codec floor       %6.2f   variants stage / codec floor %.2f\n",
                    cold / floor_wall, (variants_at - first_at) / floor_wall);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    if (!keep.empty()) {
        keep_project(work / "project", keep);
    }
    fs::remove_all(work);
    return 0;
}
