// The server's speed beside references measured in the same run:
//  - ping round trips over one WebSocket connection, beside a bare Beast WebSocket echo server
//    answering the same text (the floor of a round trip through Asio and Beast);
//  - get_project_data of a 10,000-block document, beside the echo of a message of the answer's
//    size (the transport's share);
//  - time from start to the "Using port" line, with VIPS_INIT's share (timed in a fresh process
//    of this program).
//
// Usage: bench_server [calls]   (default 10000)
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include "../tests/app/support/folio_process.hpp"
#include "../tests/app/support/ws_client.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using folio::test::FolioProcess;
using folio::test::TempDir;
using folio::test::WsClient;

// Converts any steady_clock duration to fractional microseconds. This is the unit every sample in
// this program starts in.
double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Stats {
    double median = 0;
    double p99 = 0;
};

// Takes the samples by value so the sort leaves the caller's vector untouched. Quantiles use
// nearest rank with the index truncated and clamped to the last element. For example, 1000 samples
// give index 500 for the median and 990 for p99, and a single sample gives index 0 for both.
Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    return {at(0.5), at(0.99)};
}

// The bare echo server: one connection at a time is all the benchmark needs.
class EchoServer {
  public:
    // Binding to port 0 lets the system pick a free loopback port, which is then read back from
    // the acceptor. The serving thread is started last so it never sees an acceptor that is not
    // yet open.
    EchoServer() : acceptor_(context_, {net::ip::make_address_v4("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    // Stopping the io_context makes run() return on the serving thread, so join() can finish even
    // while a session is waiting on a read.
    ~EchoServer() {
        context_.stop();
        thread_.join();
    }
    int port() const { return port_; }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
        void start() {
            // Disabling Nagle keeps small ping frames from being held back. This matches the
            // latency a round-trip benchmark expects.
            beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
            // The 64 MiB limit lets the echo take a message as large as the get_project_data
            // answer it is compared with.
            ws.read_message_max(64u << 20);
            ws.auto_fragment(false);
            // Each handler captures a shared pointer to the session, which keeps the session
            // alive. Once a handler returns without starting another operation, as on any error,
            // the last reference drops and the session is freed.
            ws.async_accept([self = shared_from_this()](beast::error_code e) {
                if (!e) {
                    self->read();
                }
            });
        }
        void read() {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code e, std::size_t) {
                if (e) {
                    return;
                }
                // The reply uses the same frame kind, text or binary, as the message just read.
                self->ws.text(self->ws.got_text());
                self->ws.async_write(self->buffer.data(),
                                     [self](beast::error_code e2, std::size_t) {
                                         if (e2) {
                                             return;
                                         }
                                         // The buffer is emptied only after the write completes,
                                         // because the write sends straight from this buffer.
                                         // Emptying it earlier would send nothing, and skipping it
                                         // would make the next read append to the old message.
                                         self->buffer.consume(self->buffer.size());
                                         self->read();
                                     });
            });
        }
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code e, tcp::socket socket) {
            if (!e) {
                std::make_shared<Session>(std::move(socket))->start();
            }
            // Accepting is started again even after an error, so the server keeps listening for
            // the next connection.
            accept();
        });
    }
    void serve() {
        accept();
        context_.run();
    }

    // The concurrency hint of 1 matches the single thread that runs this context.
    net::io_context context_{1};
    tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;
};

// Round trips of `message` on one connection; microseconds each.
std::vector<double> round_trips(WsClient& client, const std::string& message, int count) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Each sample covers sending plus the wait for the whole reply. The 60-second limit turns
        // a hung peer into an exit rather than a stall.
        const auto start = Clock::now();
        client.send_text(message);
        const auto answer = client.receive(std::chrono::seconds(60));
        samples.push_back(micros(Clock::now() - start));
        if (!answer) {
            std::fprintf(stderr, "no answer\n");
            std::exit(1);
        }
    }
    return samples;
}

// A project folder holding a projekt.json of `blocks` text blocks on the home page.
void write_project(const std::filesystem::path& folder, int blocks) {
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (int i = 0; i < blocks; ++i) {
        char id[32];
        // For 32-bit unsigned, the odd multiplier wraps modulo 2^32 and gives each i its own
        // 8-hex-digit id. The ids are therefore unique but do not follow block order.
        std::snprintf(id, sizeof id, "text_%08x", static_cast<unsigned>(i) * 2654435761u);
        ids.push_back(id);
        data[id] = {{"type", "text"},
                    {"id", id},
                    {"height", "auto"},
                    {"content", "<p>Árvíztűrő tükörfúrógép bekezdés " + std::to_string(i) +
                                    ": a portfólió egy szövegblokkja.</p>"}};
    }
    // The second page, "rolam", holds no blocks, so all the load sits on "index".
    nlohmann::ordered_json document = {
        {"pages", {{"index", ids}, {"rolam", nlohmann::json::array()}}},
        {"page_order", {"index", "rolam"}},
        {"blocks_data", data}};
    folio::test::write_file(folder / "projekt.json", document.dump(4));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh process of this program (which links the same image library as Folio) that only
// prints a line: the cost of starting a program with these shared libraries, measured like
// Folio's start, to the line read from its output. In microseconds.
double empty_start(const char* self) {
    int fds[2];
    // Returns 0 if the pipe cannot be made. Zero is also returned when the child writes nothing,
    // and the caller averages these zeros in.
    if (::pipe(fds) != 0) {
        return 0;
    }
    // The clock starts before fork, so the measured time covers fork, exec, loading the shared
    // libraries, and the child's first line.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl(self, self, "--ready", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closed its write end first. Because of that, a child that fails to exec ends the
    // read with end-of-file instead of blocking forever.
    char byte = 0;
    const auto got = ::read(fds[0], &byte, 1);
    const double elapsed = micros(Clock::now() - start);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return got == 1 ? elapsed : 0;
}

// In a fresh process: how long VIPS_INIT takes, in microseconds.
double vips_init_in_child(const char* self) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return 0;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl(self, self, "--vips-init", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The array is zero-filled and the read leaves one byte free, so atof always sees a terminated
    // string. The value is the microsecond figure printed by the --vips-init branch of main.
    char text[64] = {};
    const auto got = ::read(fds[0], text, sizeof text - 1);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return got > 0 ? std::atof(text) : 0;
}

} // namespace

int main(int argc, char** argv) {
    // These two arguments turn the program into its own child process for empty_start and
    // vips_init_in_child. Each branch prints one line and exits before any benchmark state is
    // built.
    if (argc > 1 && std::string(argv[1]) == "--ready") {
        std::puts("ready");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--vips-init") {
        const auto start = Clock::now();
        const int failed = VIPS_INIT(argv[0]);
        std::printf("%.1f\n", micros(Clock::now() - start));
        // A failed VIPS_INIT becomes the exit status, but vips_init_in_child reads only the
        // printed time.
        return failed;
    }
    // The count has a floor of 100 calls. Non-numeric text parses as 0, which also gives 100.
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    std::printf("Folio server benchmark (%d calls)\n\n", calls);

    TempDir dir;
    EchoServer echo;
    FolioProcess folio(FOLIO_BINARY, dir.path() / "run");
    const int port = folio.port();
    auto bridge = WsClient::open(port, FolioProcess::TOKEN);
    auto echo_client = WsClient::connect(echo.port(), "/").client;
    if (!echo_client) {
        std::fprintf(stderr, "echo server refused\n");
        return 1;
    }

    // Ping, interleaved in blocks so that both see the same machine.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})";
    // These first 500 round trips on each connection are thrown away as warm-up.
    round_trips(*bridge, ping, 500);
    round_trips(*echo_client, ping, 500);
    std::vector<double> folio_ping;
    std::vector<double> echo_ping;
    // Blocks of up to 1000 calls alternate between the two servers. For example, 2500 calls run as
    // blocks of 1000, 1000 and 500 on each side.
    for (int done = 0; done < calls; done += 1000) {
        const int block = std::min(1000, calls - done);
        auto f = round_trips(*bridge, ping, block);
        auto e = round_trips(*echo_client, ping, block);
        folio_ping.insert(folio_ping.end(), f.begin(), f.end());
        echo_ping.insert(echo_ping.end(), e.begin(), e.end());
    }
    const auto fp = stats(folio_ping);
    const auto ep = stats(echo_ping);
    std::printf("ping round trip (us)        median %8.1f   p99 %8.1f\n", fp.median, fp.p99);
    std::printf("bare echo round trip (us)   median %8.1f   p99 %8.1f\n", ep.median, ep.p99);
    std::printf(
        "ratio ping / echo           median %8.2f   p99 %8.2f   (target: median <= 1.5)\n\n",
        fp.median / ep.median, fp.p99 / ep.p99);

    // get_project_data of a 10,000-block document.
    const auto project = dir.path() / "project";
    std::filesystem::create_directories(project);
    write_project(project, 10000);
    folio.set_dialog_answer(project);
    // The comparison is against JSON true, so any other result, including an error, counts as
    // failure.
    if (bridge->result("select_working_directory") != true) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const std::string fetch = R"({"jsonrpc":"2.0","id":2,"method":"get_project_data","params":[]})";
    // This first fetch is not timed; it only gives the answer size that the echo message copies.
    // With no answer, the size is 0 and the echo carries an empty message.
    bridge->send_text(fetch);
    const auto answer = bridge->receive(std::chrono::seconds(60));
    const auto answer_size = answer ? answer->size() : 0;
    const std::string same_size(answer_size, 'x');
    constexpr int FETCHES = 30;
    std::vector<double> folio_fetch;
    std::vector<double> echo_fetch;
    // Single fetches and echoes alternate, so both series see the same machine load across the 30
    // pairs.
    for (int i = 0; i < FETCHES; ++i) {
        auto f = round_trips(*bridge, fetch, 1);
        auto e = round_trips(*echo_client, same_size, 1);
        folio_fetch.push_back(f[0]);
        echo_fetch.push_back(e[0]);
    }
    const auto ff = stats(folio_fetch);
    const auto ef = stats(echo_fetch);
    std::printf("get_project_data, 10,000 blocks (%.1f MB answer), median of %d\n",
                answer_size / 1e6, FETCHES);
    // Medians are turned from microseconds to milliseconds here. The ratio needs no conversion
    // because both medians share a unit.
    std::printf("  call (ms) %8.2f   echo of the same size (ms) %8.2f   ratio %6.2f\n\n",
                ff.median / 1000, ef.median / 1000, ff.median / ef.median);

    // Both connections are closed before the start-up loop, so idle sessions do not share the
    // machine with the starts.
    bridge->close();
    echo_client->close();

    // Start-up: to the "Using port" line, each start in a fresh home.
    constexpr int STARTS = 10;
    std::vector<double> starts;
    std::vector<double> vips;
    std::vector<double> empty;
    for (int i = 0; i < STARTS; ++i) {
        // Each start gets a new temporary home, so no state from an earlier start can shorten the
        // next one. The process ends with the loop iteration.
        TempDir home;
        // The clock starts before FolioProcess is built, so its construction counts toward the
        // time up to the "Using port: " line.
        const auto start = Clock::now();
        FolioProcess started(FOLIO_BINARY, home.path());
        if (!started.wait_for_line("Using port: ", std::chrono::seconds(30))) {
            std::fprintf(stderr, "no port line: %s\n", started.output().c_str());
            return 1;
        }
        starts.push_back(seconds_since(start) * 1000);
        // Both child timings come in microseconds and are divided into milliseconds. A failed
        // child adds 0 to its series.
        vips.push_back(vips_init_in_child(argv[0]) / 1000);
        empty.push_back(empty_start(argv[0]) / 1000);
    }
    const auto st = stats(starts);
    const auto vi = stats(vips);
    const auto em = stats(empty);
    std::printf("start to \"Using port\" (ms) median %7.1f\n", st.median);
    // The share compares two medians taken from separate processes, not a split of one start.
    std::printf("  VIPS_INIT in a fresh process (ms)        %7.1f   share %5.1f%%\n", vi.median,
                100 * vi.median / st.median);
    std::printf(
        "  a program with the same libraries, to its first line (ms) %7.1f   share %5.1f%%\n",
        em.median, 100 * em.median / st.median);
    return 0;
}
