// Width variants of a picture corpus: Folio beside Pillow, sharp and the libvips command line
// doing the same job, in one run; warm against cold cost per picture; a preview render of a
// cover-image block against one full decode of its 24-megapixel source; peak memory of each;
// the quality of every tool's variants against a Lanczos-3 resize of the whole decode.
//
// usage: bench_images [--rounds N] CORPUS PEERS
//        bench_images --quality CORPUS
//   CORPUS  pictures made by make_corpus.sh (JPEG, PNG, WebP)
//   PEERS   the folder of the peer scripts (pillow_variants.py, sharp_variants.mjs,
//           vips_variants.sh); sharp runs when SHARP_MODULE names its module
//   --quality  Folio's variants of the corpus and their quality alone (no timing, no peers)
// Child mode (run by the benchmark itself): bench_images --ours CORPUS OUT
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "bench_support.hpp"
#include "images/library.hpp"
#include "images/srcset.hpp"
#include "images/variants.hpp"
#include "render/preview.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace folio::bench;

// Sends standard output (the variants' console lines, not what is measured) to /dev/null while
// it lives.
class SilentStdout {
  public:
    SilentStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~SilentStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

  private:
    int saved_;
};

// The child: variants of every corpus picture into a project at OUT (pictures hard-linked into
// OUT/kepek before the clock starts), cold then warm; prints its figures on one line.
int run_ours(const fs::path& corpus, const fs::path& out) {
    if (!folio::images::start_image_library("bench_images")) {
        return 1;
    }
    const auto files = corpus_files(corpus);
    fs::create_directories(out / "kepek");
    for (const auto& file : files) {
        fs::create_hard_link(file, out / "kepek" / file.filename());
    }
    std::map<std::string, double> per_format;
    const SilentStdout silent;
    const auto cold_start = Clock::now();
    for (const auto& file : files) {
        const auto start = Clock::now();
        folio::images::generate_responsive_variants("kepek/" + file.filename().string(), out);
        per_format[lower_extension(file)] += seconds_since(start);
    }
    const double cold = seconds_since(cold_start);
    std::vector<double> warm_runs;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        for (const auto& file : files) {
            folio::images::generate_responsive_variants("kepek/" + file.filename().string(), out);
        }
        warm_runs.push_back(seconds_since(start));
    }
    std::ofstream(out.string() + ".figures")
        << files.size() << ' ' << cold << ' ' << median(warm_runs) << ' '
        << per_format[".jpg"] + per_format[".jpeg"] << ' ' << per_format[".png"] << ' '
        << per_format[".webp"] << '\n';
    return 0;
}

// Upright size of a picture from its header.
std::pair<int, int> upright_size(const fs::path& file) {
    const auto image = vips::VImage::new_from_file(file.c_str());
    const bool swap = vips_image_get_orientation_swap(image.get_image());
    return swap ? std::pair{image.height(), image.width()}
                : std::pair{image.width(), image.height()};
}

// Every output file has exactly s × ⌊H × (s ÷ W)⌋; returns the number of wrong or missing ones.
int check_sizes(const fs::path& corpus,
                const std::function<fs::path(int, const fs::path&)>& output) {
    int wrong = 0;
    for (const auto& file : corpus_files(corpus)) {
        const auto [w, h] = upright_size(file);
        for (const int s : folio::images::RESPONSIVE_SIZES) {
            if (s > w) {
                continue;
            }
            const int expected_h = int(double(h) * (double(s) / w));
            const auto out = output(s, file.filename());
            std::error_code error;
            if (!fs::exists(out, error)) {
                ++wrong;
                continue;
            }
            const auto image = vips::VImage::new_from_file(out.c_str());
            wrong += image.width() != s || image.height() != expected_h;
        }
    }
    return wrong;
}

// Peak signal-to-noise ratio of `picture` against `reference` (same size), all bands, in dB.
double psnr(const vips::VImage& picture, const vips::VImage& reference) {
    const vips::VImage difference =
        picture.cast(VIPS_FORMAT_FLOAT) - reference.cast(VIPS_FORMAT_FLOAT);
    const double mse = (difference * difference).avg();
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The quality of one tool's variants: PSNR of each against the reference, averaged in dB.
struct Quality {
    double sum = 0;
    int count = 0;
    double lowest = 1e9;
    std::map<std::string, std::pair<double, int>> per_format; // extension → sum, count
    int missing = 0;
};

// Compares every variant of each tool (`outputs[i]` gives tool i's file for a width and a
// corpus file) with the reference the job asks for: the picture decoded whole (no reduction on
// load), turned upright, without alpha, then resized to exactly s × ⌊H × (s ÷ W)⌋ with
// Lanczos-3 in floating point and no box reduction before it. A variant that is missing or of
// another size counts as missing. Each tool's lossy encoding at quality 85 is most of the
// difference.
std::vector<Quality>
measure_quality(const fs::path& corpus,
                const std::vector<std::function<fs::path(int, const fs::path&)>>& outputs) {
    std::vector<Quality> qualities(outputs.size());
    for (const auto& file : corpus_files(corpus)) {
        vips::VImage whole = vips::VImage::new_from_file(file.c_str()).autorot();
        if (whole.bands() == 4) {
            whole = whole.extract_band(0, vips::VImage::option()->set("n", 3));
        }
        whole = whole.copy_memory();
        // The reference is resized in floating point: libvips' own reduction of 8-bit pictures
        // rounds its vertical weights coarsely (36 dB against floating point on fine stripes).
        const int w = whole.width();
        const int h = whole.height();
        for (const int s : folio::images::RESPONSIVE_SIZES) {
            if (s > w) {
                continue;
            }
            const int expected_h = int(double(h) * (double(s) / w));
            const vips::VImage reference =
                whole.cast(VIPS_FORMAT_FLOAT)
                    .resize(double(s) / w, vips::VImage::option()
                                               ->set("vscale", double(expected_h) / h)
                                               ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                               ->set("gap", 0.0))
                    .copy_memory();
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                Quality& q = qualities[i];
                const fs::path out = outputs[i](s, file.filename());
                std::error_code error;
                if (!fs::exists(out, error)) {
                    ++q.missing;
                    continue;
                }
                vips::VImage variant = vips::VImage::new_from_file(out.c_str());
                if (variant.width() != s || variant.height() != expected_h || variant.bands() < 3) {
                    ++q.missing;
                    continue;
                }
                if (variant.bands() > 3) {
                    variant = variant.extract_band(0, vips::VImage::option()->set("n", 3));
                }
                const double db = psnr(variant, reference);
                q.sum += db;
                ++q.count;
                q.lowest = std::min(q.lowest, db);
                auto& [format_sum, format_count] = q.per_format[lower_extension(file)];
                format_sum += db;
                ++format_count;
            }
        }
    }
    return qualities;
}

void print_quality(const std::string& tool, const Quality& q) {
    std::printf("%-20s %6.2f dB mean over %d variants (lowest %.2f dB)", tool.c_str(),
                q.count > 0 ? q.sum / q.count : 0.0, q.count, q.count > 0 ? q.lowest : 0.0);
    for (const auto& [ext, figures] : q.per_format) {
        std::printf("; %s %.2f", ext.c_str() + 1, figures.first / figures.second);
    }
    std::printf("%s\n", q.missing > 0 ? ("; " + std::to_string(q.missing) +
                                         " missing or of "
                                         "another size")
                                            .c_str()
                                      : "");
}

// Folio's variants of the corpus in a fresh project and their quality, nothing else.
int run_quality(const fs::path& corpus) {
    if (!folio::images::start_image_library("bench_images")) {
        return 1;
    }
    char pattern[] = "/tmp/folio-bench-quality-XXXXXX";
    const fs::path out = ::mkdtemp(pattern);
    fs::create_directories(out / "kepek");
    for (const auto& file : corpus_files(corpus)) {
        fs::create_hard_link(file, out / "kepek" / file.filename());
        const SilentStdout silent;
        folio::images::generate_responsive_variants("kepek/" + file.filename().string(), out);
    }
    const auto qualities =
        measure_quality(corpus, {[&](int s, const fs::path& name) {
                            return out / "smal" / std::to_string(s) / "kepek" / name;
                        }});
    std::printf("quality against a Lanczos-3 resize of the whole decode (PSNR):\n");
    print_quality("folio", qualities.front());
    fs::remove_all(out);
    return 0;
}

// Median time of rendering a cover-image block whose 24 MP picture has fresh variants, and of
// decoding that picture once in full.
std::pair<double, double> preview_against_decode(const fs::path& picture, const fs::path& work) {
    const fs::path project = work / "preview";
    fs::create_directories(project / "kepek");
    fs::copy_file(picture, project / "kepek/cover.jpg", fs::copy_options::overwrite_existing);
    const SilentStdout silent;
    folio::images::generate_responsive_variants("kepek/cover.jpg", project);
    const folio::project::Json block = {{"type", "hero"}, {"image", "kepek/cover.jpg"}};
    const folio::project::Json document = {{"projects", folio::project::Json::array()}};
    std::vector<double> renders;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const auto markup = folio::render::render_block_html(block, "hero_1", document, project);
        renders.push_back(seconds_since(start));
        if (markup.find("smal/2400/kepek/cover.jpg") == std::string::npos) {
            std::fprintf(stderr, "preview markup lacks the variants\n");
        }
    }
    std::vector<double> decodes;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto image =
            vips::VImage::new_from_file((project / "kepek/cover.jpg").c_str()).copy_memory();
        decodes.push_back(seconds_since(start));
    }
    return {median(renders), median(decodes)};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--ours") {
        return run_ours(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "--quality") {
        return run_quality(fs::absolute(args[1]));
    }
    int rounds = 3;
    if (args.size() >= 2 && args[0] == "--rounds") {
        rounds = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_images [--rounds N] CORPUS PEERS\n");
        return 2;
    }
    const fs::path corpus = fs::absolute(args[0]);
    const fs::path peers = fs::absolute(args[1]);
    if (!folio::images::start_image_library(argv[0])) {
        return 1;
    }
    const auto files = corpus_files(corpus);
    double megapixels = 0;
    for (const auto& file : files) {
        const auto [w, h] = upright_size(file);
        megapixels += w * double(h) / 1e6;
    }
    std::printf("corpus: %zu pictures, %.0f MP (%s); %d round(s), medians; load average %s\n",
                files.size(), megapixels, corpus.c_str(), rounds, load_average().c_str());

    char pattern[] = "/tmp/folio-bench-images-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    const std::string self = fs::canonical("/proc/self/exe");
    const char* sharp_module = std::getenv("SHARP_MODULE");
    struct Tool {
        std::string name;
        std::vector<std::string> command; // OUT is appended
        std::vector<std::string> env;
        std::vector<Run> runs;
    };
    std::vector<Tool> tools;
    tools.push_back({"folio", {self, "--ours", corpus}, {}, {}});
    if (run_program({"/usr/bin/python3", "-c", "import PIL"}).status == 0) {
        tools.push_back(
            {"Pillow", {"/usr/bin/python3", peers / "pillow_variants.py", corpus}, {}, {}});
    } else {
        std::printf("Pillow: not installed (python3-pil), skipped\n");
    }
    if (sharp_module != nullptr && have_program("node")) {
        tools.push_back({"sharp", {"node", peers / "sharp_variants.mjs", corpus}, {}, {}});
    } else {
        std::printf("sharp: SHARP_MODULE not set, skipped\n");
    }
    if (have_program("vipsthumbnail")) {
        tools.push_back(
            {"vips CLI (2 jobs)", {"bash", peers / "vips_variants.sh", corpus}, {"JOBS=2"}, {}});
    } else {
        std::printf("vips command line: not installed (libvips-tools), skipped\n");
    }
    struct OursFigures {
        double files = 0, cold = 0, warm = 0, jpeg = 0, png = 0, webp = 0;
    };
    std::vector<OursFigures> ours_figures;
    for (int round = 0; round < rounds; ++round) {
        for (auto& tool : tools) {
            const fs::path out = work / tool.name;
            fs::remove_all(out);
            auto command = tool.command;
            command.push_back(out);
            tool.runs.push_back(run_program(command, tool.env));
            if (tool.runs.back().status != 0) {
                std::printf("%s failed (status %d)\n", tool.name.c_str(), tool.runs.back().status);
            }
            if (tool.name == "folio") {
                OursFigures f;
                std::ifstream(out.string() + ".figures") >> f.files >> f.cold >> f.warm >> f.jpeg >>
                    f.png >> f.webp;
                ours_figures.push_back(f);
            }
        }
    }
    // Output sizes: ours under smal/<s>/kepek/<file>, the peers' under <s>/<file>.
    for (const auto& tool : tools) {
        const fs::path out = work / tool.name;
        const bool ours = tool.name == "folio";
        const int wrong = check_sizes(corpus, [&](int s, const fs::path& name) {
            return ours ? out / "smal" / std::to_string(s) / "kepek" / name
                        : out / std::to_string(s) / name;
        });
        std::vector<double> walls, peaks, cpus;
        for (const auto& run : tool.runs) {
            walls.push_back(run.wall);
            peaks.push_back(run.peak_mb);
            cpus.push_back(run.cpu);
        }
        std::printf("%-20s %8.2f s wall %8.2f s CPU   peak %6.0f MB   output sizes wrong: %d\n",
                    tool.name.c_str(), median(walls), median(cpus),
                    *std::max_element(peaks.begin(), peaks.end()), wrong);
    }
    std::vector<double> ours_walls;
    for (const auto& run : tools.front().runs) {
        ours_walls.push_back(run.wall);
    }
    const double ours = median(ours_walls);
    for (const auto& tool : tools) {
        if (tool.name == "folio") {
            continue;
        }
        std::vector<double> walls;
        for (const auto& run : tool.runs) {
            walls.push_back(run.wall);
        }
        std::printf("cold: %s / folio = %.2f\n", tool.name.c_str(), median(walls) / ours);
    }
    std::vector<std::function<fs::path(int, const fs::path&)>> outputs;
    for (const auto& tool : tools) {
        const fs::path out = work / tool.name;
        if (tool.name == "folio") {
            outputs.push_back([out](int s, const fs::path& name) {
                return out / "smal" / std::to_string(s) / "kepek" / name;
            });
        } else {
            outputs.push_back(
                [out](int s, const fs::path& name) { return out / std::to_string(s) / name; });
        }
    }
    std::printf("quality against a Lanczos-3 resize of the whole decode (PSNR of the last "
                "round's variants):\n");
    const auto qualities = measure_quality(corpus, outputs);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        print_quality(tools[i].name, qualities[i]);
    }
    const auto [render, decode] = preview_against_decode(files.front(), work);
    std::printf("preview render of a cover image (fresh variants): %.3f ms; full decode: %.1f ms; "
                "ratio %.3f%%\n",
                render * 1e3, decode * 1e3, 100 * render / decode);
    if (!ours_figures.empty()) {
        std::sort(ours_figures.begin(), ours_figures.end(),
                  [](auto& a, auto& b) { return a.cold < b.cold; });
        const auto& f = ours_figures[ours_figures.size() / 2];
        std::printf("folio inside the run: %.2f s (JPEG %.2f s, PNG %.2f s, WebP %.2f s)\n", f.cold,
                    f.jpeg, f.png, f.webp);
        std::printf("warm per picture %.3f ms against cold %.1f ms: %.3f%%\n",
                    1e3 * f.warm / f.files, 1e3 * f.cold / f.files, 100 * f.warm / f.cold);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    fs::remove_all(work);
    return 0;
}
