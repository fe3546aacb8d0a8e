// Publishing a generated site over loopback SFTP beside rsync over ssh to the same OpenSSH
// server, in one run:
//  - the first publish of the whole site file set (fresh remote folder, fresh manifest, fresh
//    copies of the originals without their private metadata), rsync of the same files with the
//    same bytes to a folder of its own, and libcurl alone sending them over one handle,
//    interleaved over rounds; medians and the ratio to rsync; the remote folders compared byte
//    for byte;
//  - a publish with nothing changed (one connection, nothing sent) beside the connection's
//    set-up alone, and rsync's own run with nothing changed; an ssh login running a command
//    through the user's shell (as rsync's server is started) beside one into the SFTP
//    subsystem, which starts no shell;
//  - the peak memory of each first publish above the idle process (VmHWM after the run, reset
//    through /proc/self/clear_refs before it);
//  - where the time goes: the run's stages from its progress reports, every upload timed, the
//    scan's parts (the file set, the copies without metadata, hashing) and the manifest writes
//    timed alone, and per upload libcurl alone with and without the temporary name, the rename
//    and the removal before it, beside Folio's put of the same files;
//  - the first publish of the same set to an FTPS server (pure-ftpd), and libcurl's own uploads
//    to it through curl_easy_perform beside a loop of its multi interface whose poll waits at
//    most 10 ms.
//
// usage: bench_publish [--rounds N] [--latency MS] [--no-ftps] [--publish-once] PROJECT
//   PROJECT   a generated project folder, e.g. bench_site's (bench_site --keep FOLDER ...);
//             the run writes copies of the originals and manifests into PROJECT/.folio, and
//             removes its manifests at the end
//   --rounds N      interleaved rounds of Folio and rsync (default 3); medians
//   --latency MS    reaches the SFTP server through a relay on loopback that holds everything
//                   MS milliseconds each way (a round trip of twice that), as a real network
//                   would, without limiting the bandwidth
//   --no-ftps       leaves out the FTPS server
//   --publish-once  one first publish over SFTP and nothing else, for a profiler:
//                   perf record -g build/bench/bench_publish --publish-once PROJECT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "bench_support.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "publish/known_hosts.hpp"
#include "publish/manifest.hpp"
#include "publish/private_metadata.hpp"
#include "publish/publisher.hpp"
#include "publish/remote.hpp"
#include "publish/site_files.hpp"
#include "publish/target.hpp"
#include "support/servers.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace folio::bench;
using namespace folio::publish;
using folio::test::FtpMode;
using folio::test::FtpsServer;
using folio::test::SftpServer;

// Uploads slower than this are stalls, not transfers, on loopback.
constexpr double STALL_S = 0.5;
// Files of the set below this size show the fixed cost of an upload; above LARGE_BYTES, its
// throughput.
constexpr std::uint64_t SMALL_BYTES = 16 * 1024;
constexpr std::uint64_t LARGE_BYTES = 1000 * 1000;
// Files that fit libcurl's upload buffer, for the per-upload comparison on SFTP, and how many of
// the smallest files the FTPS comparison sends.
constexpr std::uint64_t ONE_BUFFER = 64 * 1024;
constexpr std::size_t FTPS_SMALL_SET = 60;
// The largest upload buffer libcurl takes (CURLOPT_UPLOAD_BUFFERSIZE), beside its 64 KiB.
constexpr int LARGEST_UPLOAD_BUFFER = 2 * 1024 * 1024;

// ---- the process ----------------------------------------------------------------------------

// A memory field of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double own_mb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            return std::atof(line.c_str() + name.size() + 1) / 1024.0;
        }
    }
    return 0;
}

// Sets the process's peak resident memory (VmHWM) back to what it holds now.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

double own_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double megabytes(std::uint64_t bytes) {
    return bytes / 1e6;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// ---- one publishing run ---------------------------------------------------------------------

struct Upload {
    std::string path;
    std::uint64_t bytes = 0;
    double seconds = 0;
};

// What the remote of one run saw: its connections and every upload and removal, timed.
struct RemoteLog {
    int connections = 0;
    double connect_seconds = 0;
    std::vector<Upload> uploads;
    int removals = 0;
};

class TimedRemote : public Remote {
  public:
    TimedRemote(std::unique_ptr<Remote> inner, RemoteLog& log)
        : inner_(std::move(inner)), log_(log) {}

    void put(const fs::path& local, const std::string& path) override {
        const std::uint64_t bytes = fs::file_size(local);
        const auto start = Clock::now();
        inner_->put(local, path);
        log_.uploads.push_back({path, bytes, seconds_since(start)});
    }

    void remove(const std::string& path) override {
        inner_->remove(path);
        ++log_.removals;
    }

  private:
    std::unique_ptr<Remote> inner_;
    RemoteLog& log_;
};

// When the run's progress reports came, in seconds from the call (-1: none came).
struct Stages {
    double scan_first = -1; // the file set is known; the scan begins
    double scan_done = -1;
    double upload_first = -1; // the manifest read and the connection opened
    double upload_done = -1;
};

struct Publish {
    double wall = 0;
    double cpu = 0;
    double idle_mb = 0; // resident before the run
    double peak_mb = 0; // VmHWM after the run, reset just before it
    bool peak_known = false;
    bool success = false;
    std::uint64_t uploaded = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t bytes = 0;
    std::string answer;
    RemoteLog remote;
    Stages stages;

    double peak_above_idle() const { return peak_mb - idle_mb; }
};

Publish publish(const fs::path& root, const Target& target, const ServerAccess& access) {
    Publish out;
    const auto connect = [&]() -> std::unique_ptr<Remote> {
        const auto start = Clock::now();
        auto remote = open_server_remote(target, access);
        out.remote.connect_seconds += seconds_since(start);
        ++out.remote.connections;
        return std::make_unique<TimedRemote>(std::move(remote), out.remote);
    };
    Clock::time_point start;
    const auto progress = [&](const PublishProgress& p) {
        const double at = seconds_since(start);
        Stages& s = out.stages;
        if (p.stage == "scan") {
            if (s.scan_first < 0) {
                s.scan_first = at;
            }
            if (p.done == p.total) {
                s.scan_done = at;
            }
        } else if (p.stage == "upload") {
            if (s.upload_first < 0) {
                s.upload_first = at;
            }
            if (p.done == p.total) {
                s.upload_done = at;
            }
        }
    };
    out.idle_mb = own_mb("VmRSS");
    out.peak_known = reset_peak();
    const double cpu_before = own_cpu();
    start = Clock::now();
    const auto answer = publish_site(root, target, {}, connect, {}, progress);
    out.wall = seconds_since(start);
    out.cpu = own_cpu() - cpu_before;
    out.peak_mb = own_mb("VmHWM");
    out.success = answer.value("success", false);
    out.uploaded = answer.value("uploaded", std::uint64_t{0});
    out.unchanged = answer.value("unchanged", std::uint64_t{0});
    out.bytes = answer.value("bytes", std::uint64_t{0});
    out.answer = answer.dump();
    return out;
}

// ---- uploads: fixed cost and throughput -----------------------------------------------------

struct UploadStats {
    std::size_t count = 0;
    double seconds = 0;
    double small_median_ms = 0; // uploads of files under SMALL_BYTES
    std::size_t small = 0;
    double large_mb_s = 0; // uploads of files over LARGE_BYTES, bytes over time
    std::size_t large = 0;
    double fit_fixed_ms = 0; // least squares: time = fixed + bytes / rate
    double fit_mb_s = 0;
    std::size_t stalls = 0; // uploads over STALL_S
    double longest = 0;
};

UploadStats upload_stats(const std::vector<Upload>& uploads) {
    UploadStats s;
    std::vector<double> small;
    double large_bytes = 0;
    double large_seconds = 0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& u : uploads) {
        ++s.count;
        s.seconds += u.seconds;
        s.longest = std::max(s.longest, u.seconds);
        s.stalls += u.seconds > STALL_S;
        if (u.bytes < SMALL_BYTES) {
            small.push_back(u.seconds);
        }
        if (u.bytes > LARGE_BYTES) {
            ++s.large;
            large_bytes += u.bytes;
            large_seconds += u.seconds;
        }
        if (u.seconds <= STALL_S) {
            const double x = u.bytes / 1e6;
            n += 1;
            sx += x;
            sy += u.seconds;
            sxx += x * x;
            sxy += x * u.seconds;
        }
    }
    s.small = small.size();
    s.small_median_ms = 1000 * median(small);
    s.large_mb_s = large_seconds > 0 ? large_bytes / 1e6 / large_seconds : 0;
    const double denominator = n * sxx - sx * sx;
    if (n > 1 && denominator > 0) {
        const double slope = (n * sxy - sx * sy) / denominator; // seconds per MB
        s.fit_fixed_ms = 1000 * (sy - slope * sx) / n;
        s.fit_mb_s = slope > 0 ? 1 / slope : 0;
    }
    return s;
}

void print_upload_stats(const char* indent, const UploadStats& s) {
    std::printf("%s%zu uploads, %.2f s in all: %.1f ms median for the %zu files under %llu KiB, "
                "%.0f MB/s over the %zu files over %.0f MB\n",
                indent, s.count, s.seconds, s.small_median_ms, s.small,
                static_cast<unsigned long long>(SMALL_BYTES / 1024), s.large_mb_s, s.large,
                LARGE_BYTES / 1e6);
    std::printf("%sleast squares over the uploads under %.1f s: %.1f ms a file + %.0f MB/s; "
                "%zu over %.1f s (longest %.2f s)\n",
                indent, STALL_S, s.fit_fixed_ms, s.fit_mb_s, s.stalls, STALL_S, s.longest);
}

// ---- libcurl alone ----------------------------------------------------------------------------

struct CurlServer {
    bool sftp = true;
    std::string origin; // "sftp://127.0.0.1:port" or "ftp://127.0.0.1:port"
    std::string user;
    std::string password;
    fs::path key_file;       // sftp
    std::string host_sha256; // sftp: the host key's fingerprint without "SHA256:"
    fs::path ca_file;        // ftps
    long upload_buffer = 0;  // CURLOPT_UPLOAD_BUFFERSIZE; 0: libcurl's own (64 KiB)
};

enum class Naming {
    direct,   // each file uploaded to its place
    renamed,  // to its temporary name, then renamed into place
    replaced, // the same with the old file removed before the rename, as Folio does on SFTP
};

struct Item {
    fs::path local;
    std::string path; // relative to the target's folder
    std::uint64_t bytes = 0;
};

// Uploads `items` into `folder` of the server over one libcurl handle, whose options are set
// once: the floor under any uploader built on libcurl. With `poll_cap_ms` the handle runs in a
// multi loop whose poll waits at most that long, else through curl_easy_perform. The time of
// each upload; nothing when one failed.
std::optional<std::vector<double>> curl_uploads(const CurlServer& server, const std::string& folder,
                                                const std::vector<Item>& items, Naming naming,
                                                long poll_cap_ms = 0) {
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, CURLFTP_CREATE_DIR_RETRY);
    curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
    if (server.upload_buffer != 0) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, server.upload_buffer);
    }
    if (server.sftp) {
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, CURLSSH_AUTH_PUBLICKEY);
        curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, server.key_file.c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE, "");
        curl_easy_setopt(curl, CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, server.host_sha256.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
        if (!server.ca_file.empty()) {
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file.c_str());
        }
    }
    std::vector<double> times;
    bool failed = false;
    for (const auto& item : items) {
        const std::string final_path = folder + "/" + item.path;
        const std::string sent_path =
            naming == Naming::direct ? final_path : folder + "/" + part_path(item.path);
        const std::string url =
            server.origin + (server.sftp ? "" : "/") +
            folio::percent_encode_path(server.sftp ? sent_path : sent_path.substr(1));
        curl_slist* after = nullptr;
        if (server.sftp && naming == Naming::replaced) {
            after = curl_slist_append(after, ("*rm \"" + final_path + "\"").c_str());
        }
        if (server.sftp && naming != Naming::direct) {
            after = curl_slist_append(
                after, ("rename \"" + sent_path + "\" \"" + final_path + "\"").c_str());
        }
        std::FILE* file = std::fopen(item.local.c_str(), "rb");
        if (file == nullptr) {
            failed = true;
            break;
        }
        const auto start = Clock::now();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_READDATA, file);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(item.bytes));
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, after);
        CURLcode result = CURLE_OK;
        if (poll_cap_ms == 0) {
            result = curl_easy_perform(curl);
        } else {
            curl_multi_add_handle(multi, curl);
            int running = 1;
            while (running != 0) {
                curl_multi_perform(multi, &running);
                if (running != 0) {
                    curl_multi_poll(multi, nullptr, 0, static_cast<int>(poll_cap_ms), nullptr);
                }
            }
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            curl_multi_remove_handle(multi, curl);
        }
        times.push_back(seconds_since(start));
        std::fclose(file);
        curl_slist_free_all(after);
        if (result != CURLE_OK) {
            std::printf("    libcurl failed on %s: %s\n", item.path.c_str(),
                        error[0] != '\0' ? error : curl_easy_strerror(result));
            failed = true;
            break;
        }
    }
    curl_multi_cleanup(multi);
    curl_easy_cleanup(curl);
    if (failed) {
        return std::nullopt;
    }
    return times;
}

std::vector<Upload> as_uploads(const std::vector<Item>& items, const std::vector<double>& times) {
    std::vector<Upload> out;
    for (std::size_t i = 0; i < items.size() && i < times.size(); ++i) {
        out.push_back({items[i].path, items[i].bytes, times[i]});
    }
    return out;
}

// ---- the remote folders ---------------------------------------------------------------------

// The number of files when the two folders hold the same files with the same bytes; nothing,
// with a line saying where, when they do not.
std::optional<std::size_t> same_trees(const fs::path& a, const fs::path& b) {
    std::size_t files = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(a, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        ++files;
        const fs::path other = b / fs::relative(it->path(), a);
        const auto read = [](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        };
        if (!fs::is_regular_file(other) || read(it->path()) != read(other)) {
            std::printf("  %s and %s differ\n", it->path().c_str(), other.c_str());
            return std::nullopt;
        }
    }
    std::size_t other_files = 0;
    for (fs::recursive_directory_iterator it(b, error), end; !error && it != end;
         it.increment(error)) {
        other_files += it->is_regular_file();
    }
    if (error || other_files != files) {
        std::printf("  %s holds %zu files, %s %zu\n", a.c_str(), files, b.c_str(), other_files);
        return std::nullopt;
    }
    return files;
}

// ---- the site -------------------------------------------------------------------------------

struct Site {
    std::vector<Item> items; // in upload order, each as it is sent (originals: their copies)
    std::size_t skipped = 0;
    std::size_t originals = 0;
    std::uint64_t bytes = 0;
    std::uint64_t original_bytes = 0;
};

// The site file set of `root` as it is sent, and a folder `staging` of hard links to the very
// files sent (originals' copies without their metadata at the originals' paths), for rsync.
std::optional<Site> prepare_site(const fs::path& root, const fs::path& staging,
                                 const fs::path& list) {
    const auto set = site_file_set(root);
    if (!set) {
        return std::nullopt;
    }
    Site site;
    site.skipped = set->skipped.size();
    std::ofstream files(list);
    for (const auto& path : set->files) {
        const FileToSend sent = file_to_send(root, path);
        if (sent.local.empty()) {
            ++site.skipped;
            continue;
        }
        const std::uint64_t bytes = fs::file_size(sent.local);
        site.items.push_back({sent.local, path, bytes});
        site.bytes += bytes;
        if (private_metadata_of(path) != PrivateMetadata::none) {
            ++site.originals;
            site.original_bytes += bytes;
        }
        fs::create_directories((staging / path).parent_path());
        fs::create_hard_link(sent.local, staging / path);
        files << path << '\n';
    }
    return site;
}

// A fresh start for a first publish: no manifest, no copies of the originals, no remote folder.
void forget_publishing(const fs::path& root, const Target& target, const fs::path& remote) {
    fs::remove(manifest_file(root, target_id(target)));
    fs::remove_all(root / ".folio" / "stripped");
    fs::remove_all(remote);
}

// ---- rsync ------------------------------------------------------------------------------------

struct Ssh {
    fs::path key;
    int port = 0;
    fs::path known_hosts;

    std::string command() const {
        return "ssh -i " + key.string() + " -p " + std::to_string(port) +
               " -o UserKnownHostsFile=" + known_hosts.string() +
               " -o StrictHostKeyChecking=yes -o BatchMode=yes";
    }
};

Run rsync(const Ssh& ssh, const fs::path& list, const fs::path& staging, const fs::path& to) {
    return run_program({"rsync", "-a", "--files-from=" + list.string(), "-e", ssh.command(),
                        staging.string() + "/", "root@127.0.0.1:" + to.string() + "/"},
                       {}, true);
}

// An ssh login that runs `true` through the user's shell, as rsync's server is started.
Run ssh_login(const Ssh& ssh) {
    std::vector<std::string> args;
    std::istringstream words(ssh.command());
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    args.push_back("root@127.0.0.1");
    args.push_back("true");
    return run_program(args, {}, true);
}

// An ssh login into the SFTP subsystem, which starts no shell: OpenSSH's sftp client with an
// empty batch.
Run sftp_login(const Ssh& ssh) {
    return run_program({"sftp", "-q", "-b", "/dev/null", "-i", ssh.key.string(), "-P",
                        std::to_string(ssh.port), "-o",
                        "UserKnownHostsFile=" + ssh.known_hosts.string(), "-o",
                        "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "root@127.0.0.1"},
                       {}, true);
}

// ---- a network with latency ------------------------------------------------------------------

// A TCP relay on a loopback port to the server's port that hands every piece on `delay` after it
// arrived, in both directions, without limiting the bandwidth: a network whose round trip is
// twice `delay`. Four threads a connection (a reader and a writer each way).
class LatencyRelay {
  public:
    LatencyRelay(int to_port, std::chrono::microseconds delay) : to_port_(to_port), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the relay cannot listen");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LatencyRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        for (auto& t : pumps_) {
            t.join();
        }
    }
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    int port() const { return port_; }

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<Clock::time_point, std::string>> pieces; // empty text: the end
    };

    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(to_port_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            auto up = std::make_shared<Queue>();
            auto down = std::make_shared<Queue>();
            // Each socket is closed by the writer into it, once both directions have ended.
            auto open_ends = std::make_shared<std::atomic<int>>(2);
            const auto finish = [client, server, open_ends] {
                if (--*open_ends == 0) {
                    ::close(client);
                    ::close(server);
                }
            };
            pumps_.emplace_back([this, client, up] { read_into(client, *up); });
            pumps_.emplace_back([this, server, up, finish] {
                write_from(*up, server);
                finish();
            });
            pumps_.emplace_back([this, server, down] { read_into(server, *down); });
            pumps_.emplace_back([this, client, down, finish] {
                write_from(*down, client);
                finish();
            });
        }
    }

    void read_into(int from, Queue& queue) {
        std::string buffer(256 * 1024, '\0');
        for (;;) {
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            std::lock_guard lock(queue.mutex);
            if (n <= 0) {
                queue.pieces.emplace_back(Clock::now() + delay_, std::string());
                queue.ready.notify_one();
                return;
            }
            queue.pieces.emplace_back(Clock::now() + delay_,
                                      buffer.substr(0, static_cast<std::size_t>(n)));
            queue.ready.notify_one();
        }
    }

    void write_from(Queue& queue, int to) {
        for (;;) {
            std::pair<Clock::time_point, std::string> piece;
            {
                std::unique_lock lock(queue.mutex);
                queue.ready.wait(lock, [&] { return !queue.pieces.empty(); });
                piece = std::move(queue.pieces.front());
                queue.pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.first);
            if (piece.second.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            for (std::size_t sent = 0; sent < piece.second.size();) {
                const ssize_t n = ::send(to, piece.second.data() + sent, piece.second.size() - sent,
                                         MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    int to_port_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

// ---- the figures ----------------------------------------------------------------------------

struct Round {
    Publish first;
    Publish unchanged;
    Run rsync_first;
    Run rsync_unchanged;
    Run shell_login;               // ssh running `true` through root's shell
    Run sftp_login;                // ssh into the SFTP subsystem, no shell
    std::vector<Upload> floor;     // libcurl alone, the whole set straight to its place
    std::vector<Upload> big_floor; // the same with libcurl's largest upload buffer
    bool same = false;
};

template <typename Get> std::vector<double> collect(const std::vector<Round>& rounds, Get get) {
    std::vector<double> values;
    for (const auto& r : rounds) {
        values.push_back(get(r));
    }
    return values;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

bool check_first(const Publish& p, const Site& site, const char* what) {
    if (!p.success || p.uploaded != site.items.size() || p.remote.connections != 1) {
        std::printf("%s: %zu of %zu files sent over %d connection(s): %s\n", what,
                    static_cast<std::size_t>(p.uploaded), site.items.size(), p.remote.connections,
                    p.answer.substr(0, 400).c_str());
        return false;
    }
    return true;
}

bool check_unchanged(const Publish& p, const Site& site) {
    if (!p.success || p.unchanged != site.items.size() || !p.remote.uploads.empty() ||
        p.remote.connections != 1) {
        std::printf("the publish with nothing changed sent %zu files over %d connection(s): %s\n",
                    p.remote.uploads.size(), p.remote.connections, p.answer.substr(0, 400).c_str());
        return false;
    }
    return true;
}

void print_publish(const char* name, const Publish& p) {
    const Stages& s = p.stages;
    std::printf(
        "%s %.2f s wall, %.2f s CPU; %llu files, %.1f MB; peak %.0f MB above %.0f MB idle\n", name,
        p.wall, p.cpu, static_cast<unsigned long long>(p.uploaded), megabytes(p.bytes),
        p.peak_above_idle(), p.idle_mb);
    std::printf("    file set %.3f s; scan (copies without metadata, hashing) %.3f s; manifest "
                "read and connection %.3f s (connection %.3f s); uploads with manifest writes "
                "%.2f s; the rest %.3f s\n",
                s.scan_first, s.scan_done - s.scan_first, s.upload_first - s.scan_done,
                p.remote.connect_seconds, s.upload_done - s.upload_first, p.wall - s.upload_done);
}

std::vector<Item> smallest_items(const Site& site, std::size_t count) {
    std::vector<Item> items = site.items;
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.bytes < b.bytes; });
    items.resize(std::min(items.size(), count));
    return items;
}

// A manifest of `entries` files, written as a run writes it once it has sent that many: the
// median time of one write.
double manifest_write_time(const fs::path& root, std::size_t entries) {
    Manifest manifest;
    for (std::size_t i = 0; i < entries; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "smal/%d/kepek/photo_%05zu.jpg", 480 + int(i % 6) * 400,
                      i);
        manifest[path] = {123456 + i, std::string(64, 'a')};
    }
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto start = Clock::now();
        write_manifest(root, "scale", manifest, "smal/480/kepek/.next.jpg.folio-part");
        times.push_back(seconds_since(start));
    }
    return median(times);
}

// Where the scan's time goes, each part alone on the same files; the manifest writes alone.
void scan_parts(const fs::path& root, const Site& site, const fs::path& work,
                const Publish& round_one, const UploadStats& round_one_uploads) {
    std::printf("\nThe scan's parts and the manifest writes, each alone\n");
    std::vector<double> set_times;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        site_file_set(root);
        set_times.push_back(seconds_since(start));
    }
    fs::remove_all(root / ".folio" / "stripped");
    auto start = Clock::now();
    for (const auto& item : site.items) {
        file_to_send(root, item.path);
    }
    const double stripping = seconds_since(start);
    start = Clock::now();
    for (const auto& item : site.items) {
        file_to_send(root, item.path);
    }
    const double reuse = seconds_since(start);
    start = Clock::now();
    for (const auto& item : site.items) {
        folio::sha256_file(item.local);
    }
    const double hashing = seconds_since(start);
    std::printf("  site_file_set                          %7.3f s (median of 3)\n",
                median(set_times));
    std::printf("  file_to_send, copies made afresh       %7.3f s (%zu originals in the set, "
                "%.1f MB)\n",
                stripping, site.originals, megabytes(site.original_bytes));
    std::printf("  file_to_send, copies already made      %7.3f s\n", reuse);
    std::printf("  sha256_file of every file sent         %7.3f s (%.0f MB/s)\n", hashing,
                megabytes(site.bytes) / hashing);

    // The project's originals, as a site that links them would send them.
    std::vector<std::string> originals;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (relative == ".folio" || relative == "smal") {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() &&
                   private_metadata_of(relative) == PrivateMetadata::picture) {
            originals.push_back(relative);
        }
    }
    if (!originals.empty()) {
        std::uint64_t original_bytes = 0;
        std::vector<fs::path> copies;
        start = Clock::now();
        for (const auto& relative : originals) {
            const FileToSend sent = file_to_send(root, relative);
            if (!sent.local.empty()) {
                copies.push_back(sent.local);
            }
            original_bytes += fs::file_size(root / relative);
        }
        const double strip_all = seconds_since(start);
        start = Clock::now();
        for (const auto& copy : copies) {
            folio::sha256_file(copy);
        }
        const double hash_all = seconds_since(start);
        std::printf("  the project's %zu original pictures (%.1f MB), had the pages linked "
                    "them: copies without metadata %.3f s (%.0f MB/s), hashing them %.3f s\n",
                    originals.size(), megabytes(original_bytes), strip_all,
                    megabytes(original_bytes) / strip_all, hash_all);
        fs::remove_all(root / ".folio" / "stripped");
        for (const auto& item : site.items) {
            file_to_send(root, item.path); // the set's own copies, for what follows
        }
    }

    // The manifest as a run writes it: after every file, one entry more each time.
    const fs::path manifest_root = work / "manifest-root";
    fs::create_directories(manifest_root);
    Manifest manifest;
    start = Clock::now();
    for (std::size_t i = 0; i < site.items.size(); ++i) {
        manifest[site.items[i].path] = {site.items[i].bytes, std::string(64, 'a')};
        write_manifest(manifest_root, "bench", manifest,
                       i + 1 < site.items.size() ? part_path(site.items[i + 1].path) : "");
    }
    const double writes = seconds_since(start);
    std::printf("  write_manifest after each of %zu files %7.3f s (%.2f ms each; the last is "
                "%.0f KB)\n",
                site.items.size(), writes, 1000 * writes / site.items.size(),
                fs::file_size(manifest_file(manifest_root, "bench")) / 1e3);
    for (const std::size_t entries : {std::size_t{1000}, std::size_t{10000}}) {
        const double one = manifest_write_time(manifest_root, entries);
        std::printf("    one write of %5zu entries %7.2f ms: a first publish of %zu files "
                    "spends about %.1f s writing its manifest\n",
                    entries, 1000 * one, entries, entries * one / 2);
    }
    const double uploading = round_one.stages.upload_done - round_one.stages.upload_first;
    std::printf("  in round 1: uploads with manifest writes %.2f s, the puts alone %.2f s, the "
                "rest (manifest writes, progress) %.2f s\n",
                uploading, round_one_uploads.seconds, uploading - round_one_uploads.seconds);
}

// Per upload, the files that fit libcurl's upload buffer (under 64 KiB) sent by libcurl alone:
// straight to their place, under a temporary name renamed into place, and with the old file
// removed before the rename as Folio's put does; beside Folio's put of the same files over
// open_server_remote, in turn. Every pass finds the folders made; the last two find the files
// there too, as when a run replaces changed files.
void upload_naming(const CurlServer& server, const Target& target, const ServerAccess& access,
                   const fs::path& folder, const Site& site) {
    std::vector<Item> small;
    for (const auto& item : site.items) {
        if (item.bytes < ONE_BUFFER) {
            small.push_back(item);
        }
    }
    if (small.empty()) {
        return;
    }
    std::printf("\nPer upload on SFTP, the %zu files under %llu KiB, median of each pass\n",
                small.size(), static_cast<unsigned long long>(ONE_BUFFER / 1024));
    const auto fresh = [&](bool with_files) {
        fs::remove_all(folder);
        for (const auto& item : small) {
            fs::create_directories((folder / item.path).parent_path());
        }
        if (with_files) {
            curl_uploads(server, folder.string(), small, Naming::direct);
        }
    };
    const std::pair<Naming, const char*> namings[] = {
        {Naming::direct, "libcurl, straight to its place        "},
        {Naming::renamed, "libcurl, temporary name, rename       "},
        {Naming::replaced, "libcurl, temporary name, rm, rename   "}};
    const char* const folio_name = "Folio's put (temporary name, rm, rename)";
    std::map<std::string, std::vector<double>> medians;
    for (int turn = 0; turn < 3; ++turn) {
        for (const auto& [naming, name] : namings) {
            fresh(naming == Naming::replaced);
            if (const auto times = curl_uploads(server, folder.string(), small, naming)) {
                medians[name].push_back(median(*times));
            }
        }
        fresh(true);
        Target into = target;
        into.remote_path = folder.string();
        const auto remote = open_server_remote(into, access);
        std::vector<double> times;
        for (const auto& item : small) {
            const auto start = Clock::now();
            remote->put(item.local, item.path);
            times.push_back(seconds_since(start));
        }
        medians[folio_name].push_back(median(times));
    }
    for (const auto& [name, values] : medians) {
        std::printf("  %-40s %6.2f ms  (passes:", name.c_str(), 1000 * median(values));
        for (const double v : values) {
            std::printf(" %.2f", 1000 * v);
        }
        std::printf(")\n");
    }
    fs::remove_all(folder);
}

// The first publish to pure-ftpd over FTPS, and libcurl's own uploads of the smallest files to
// it through curl_easy_perform and through a multi loop whose poll waits at most 10 ms.
std::optional<Publish> ftps_publish(const fs::path& root, const Site& site, const fs::path& dir) {
    FtpsServer server(FtpMode::tls, dir);
    if (!server.started()) {
        std::printf("\nFTPS server: %s\n", server.failure().c_str());
        return std::nullopt;
    }
    Target target;
    target.kind = "ftps";
    target.host = "127.0.0.1";
    target.port = server.port();
    target.user = server.user();
    target.remote_path = "/site";
    target.ca_file = server.ca_file();
    ServerAccess access;
    access.secret = server.password();
    std::printf("\nFTPS: pure-ftpd on 127.0.0.1:%d, TLS for the login and every data connection "
                "(load average %s)\n",
                server.port(), load_average().c_str());
    std::fflush(stdout);
    forget_publishing(root, target, server.home() / "site");
    Publish p = publish(root, target, access);
    fs::remove(manifest_file(root, target_id(target)));
    if (!check_first(p, site, "the FTPS publish")) {
        return std::nullopt;
    }
    print_publish("  first publish", p);
    print_upload_stats("    ", upload_stats(p.remote.uploads));
    std::fflush(stdout);

    CurlServer curl;
    curl.sftp = false;
    curl.origin = "ftp://127.0.0.1:" + std::to_string(server.port());
    curl.user = server.user();
    curl.password = server.password();
    curl.ca_file = server.ca_file();
    const auto smallest = smallest_items(site, FTPS_SMALL_SET);
    std::printf("  libcurl alone, the %zu smallest files over one handle, in turn:\n",
                smallest.size());
    int pass = 0;
    for (int turn = 0; turn < 2; ++turn) {
        for (const long cap : {0L, 10L}) {
            const std::string folder = "/floor-" + std::to_string(pass++);
            if (const auto times = curl_uploads(curl, folder, smallest, Naming::direct, cap)) {
                const auto s = upload_stats(as_uploads(smallest, *times));
                std::printf("    %-40s %6.1f ms median, %6.1f ms mean, %2zu over %.1f s\n",
                            cap == 0 ? "curl_easy_perform" : "multi loop, poll waits <= 10 ms",
                            1000 * median(*times), 1000 * s.seconds / s.count, s.stalls, STALL_S);
                std::fflush(stdout);
            }
        }
    }
    return p;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int rounds = 3;
    bool ftps = true;
    bool once = false;
    double latency_ms = 0; // one way, through the relay
    while (!args.empty() && args[0].starts_with("--")) {
        if (args[0] == "--no-ftps") {
            ftps = false;
            args.erase(args.begin());
        } else if (args[0] == "--publish-once") {
            once = true;
            args.erase(args.begin());
        } else if (args[0] == "--rounds" && args.size() >= 2) {
            rounds = std::max(1, std::atoi(args[1].c_str()));
            args.erase(args.begin(), args.begin() + 2);
        } else if (args[0] == "--latency" && args.size() >= 2) {
            latency_ms = std::max(0.0, std::atof(args[1].c_str()));
            args.erase(args.begin(), args.begin() + 2);
        } else {
            break;
        }
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_publish [--rounds N] [--latency MS] [--no-ftps] "
                             "[--publish-once] PROJECT\n");
        return 2;
    }
    const fs::path root = fs::canonical(args[0]);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    char pattern[] = "/tmp/folio-bench-publish-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    const fs::path staging = work / "staging";
    const fs::path list = work / "files.txt";
    const auto prepared = prepare_site(root, staging, list);
    if (!prepared || prepared->items.empty()) {
        std::fprintf(stderr, "%s holds no generated site (make one with bench_site --keep)\n",
                     root.c_str());
        fs::remove_all(work);
        return 1;
    }
    const Site& site = *prepared;

    SftpServer sftp(work / "sftp");
    if (!sftp.started()) {
        std::fprintf(stderr, "%s\n", sftp.failure().c_str());
        fs::remove_all(work);
        return 1;
    }
    // With a latency, everything SFTP goes through the relay's port.
    std::optional<LatencyRelay> relay;
    if (latency_ms > 0) {
        relay.emplace(sftp.port(), std::chrono::microseconds(static_cast<long>(latency_ms * 1000)));
    }
    const int port = relay ? relay->port() : sftp.port();
    // The server's host key, trusted as a person would trust it.
    const fs::path known_hosts = work / "known_hosts";
    {
        std::istringstream key(first_line(sftp.dir() / "host_ed25519.pub"));
        std::string type, base64;
        key >> type >> base64;
        std::ofstream(known_hosts)
            << known_host_name("127.0.0.1", port) << ' ' << type << ' ' << base64 << '\n';
    }
    Target target;
    target.kind = "sftp";
    target.host = "127.0.0.1";
    target.port = port;
    target.user = "root";
    target.key_file = sftp.client_key();
    target.remote_path = (sftp.dir() / "site").string();
    ServerAccess access;
    access.known_hosts = known_hosts;
    const Ssh ssh{sftp.client_key(), port, known_hosts};
    const fs::path rsync_site = sftp.dir() / "rsync-site";
    CurlServer curl_sftp;
    curl_sftp.origin = "sftp://127.0.0.1:" + std::to_string(port);
    curl_sftp.user = "root";
    curl_sftp.key_file = sftp.client_key();
    curl_sftp.host_sha256 = sftp.host_fingerprint().substr(std::string("SHA256:").size());

    std::printf("site: %s\n", root.c_str());
    std::printf("  %zu files, %.1f MB as sent (%zu originals, %.1f MB, sent as copies without "
                "their metadata); %zu skipped\n",
                site.items.size(), megabytes(site.bytes), site.originals,
                megabytes(site.original_bytes), site.skipped);
    std::printf("  rsync sends the same paths from a folder of hard links to the files Folio "
                "sends (originals: their copies from .folio/stripped, at the originals' paths)\n");
    std::fflush(stdout);

    if (once) {
        forget_publishing(root, target, target.remote_path);
        const Publish p = publish(root, target, access);
        print_publish("first publish", p);
        fs::remove(manifest_file(root, target_id(target)));
        sftp.stop();
        fs::remove_all(work);
        return check_first(p, site, "first publish") ? 0 : 1;
    }

    std::printf("SFTP server: OpenSSH on 127.0.0.1:%d", sftp.port());
    if (relay) {
        std::printf(", reached through a relay that delays everything %.1f ms each way (a "
                    "round trip of %.1f ms)",
                    latency_ms, 2 * latency_ms);
    }
    std::printf("; %d interleaved round(s), medians; load average %s\n\n", rounds,
                load_average().c_str());
    std::fflush(stdout);

    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        Round r;
        const auto folio_first = [&] {
            forget_publishing(root, target, target.remote_path);
            r.first = publish(root, target, access);
        };
        const auto rsync_first = [&] {
            fs::remove_all(rsync_site);
            r.rsync_first = rsync(ssh, list, staging, rsync_site);
        };
        const auto curl_floor = [&](const CurlServer& server, std::vector<Upload>& out) {
            const fs::path floor = sftp.dir() / "floor";
            fs::remove_all(floor);
            if (const auto times =
                    curl_uploads(server, floor.string(), site.items, Naming::direct)) {
                out = as_uploads(site.items, *times);
            }
            fs::remove_all(floor);
        };
        CurlServer big_buffer = curl_sftp;
        big_buffer.upload_buffer = LARGEST_UPLOAD_BUFFER;
        // Each goes first, second, third and last in turn.
        const std::vector<std::function<void()>> steps = {
            folio_first, rsync_first, [&] { curl_floor(curl_sftp, r.floor); },
            [&] { curl_floor(big_buffer, r.big_floor); }};
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[(i + static_cast<std::size_t>(round)) % steps.size()]();
        }
        if (!check_first(r.first, site, "the first publish") || r.rsync_first.status != 0) {
            std::printf("rsync exit status %d\n", r.rsync_first.status);
            fs::remove_all(work);
            return 1;
        }
        r.same = same_trees(target.remote_path, rsync_site).has_value();
        r.unchanged = publish(root, target, access);
        r.rsync_unchanged = rsync(ssh, list, staging, rsync_site);
        r.shell_login = ssh_login(ssh);
        r.sftp_login = sftp_login(ssh);
        if (!check_unchanged(r.unchanged, site)) {
            fs::remove_all(work);
            return 1;
        }
        std::printf("round %d: first publish %.2f s, rsync %.2f s, libcurl alone %.2f s (%.2f s "
                    "with a %d KiB buffer); nothing changed: %.3f s, rsync %.3f s; remote folders "
                    "%s (load average %s)\n",
                    round + 1, r.first.wall, r.rsync_first.wall, upload_stats(r.floor).seconds,
                    upload_stats(r.big_floor).seconds, LARGEST_UPLOAD_BUFFER / 1024,
                    r.unchanged.wall, r.rsync_unchanged.wall, r.same ? "identical" : "DIFFER",
                    load_average().c_str());
        std::fflush(stdout);
        results.push_back(std::move(r));
    }

    // Folio's connection alone: the login and the folder learnt.
    std::vector<double> connects;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        open_server_remote(target, access);
        connects.push_back(seconds_since(start));
    }

    const auto med = [&](auto get) { return median(collect(results, get)); };
    const double first = med([](const Round& r) { return r.first.wall; });
    const double first_cpu = med([](const Round& r) { return r.first.cpu; });
    const double scan = med([](const Round& r) { return r.first.stages.scan_done; });
    const double puts =
        med([](const Round& r) { return upload_stats(r.first.remote.uploads).seconds; });
    const double floor = med([](const Round& r) { return upload_stats(r.floor).seconds; });
    const double big_floor = med([](const Round& r) { return upload_stats(r.big_floor).seconds; });
    const double rsync_first = med([](const Round& r) { return r.rsync_first.wall; });
    const double rsync_first_cpu = med([](const Round& r) { return r.rsync_first.cpu; });
    const double shell_login = med([](const Round& r) { return r.shell_login.wall; });
    const double plain_login = med([](const Round& r) { return r.sftp_login.wall; });
    const double shell_start = std::max(0.0, shell_login - plain_login);
    const double unchanged = med([](const Round& r) { return r.unchanged.wall; });
    const double unchanged_connect =
        med([](const Round& r) { return r.unchanged.remote.connect_seconds; });
    const double beyond =
        med([](const Round& r) { return r.unchanged.wall - r.unchanged.remote.connect_seconds; });
    const double rsync_unchanged = med([](const Round& r) { return r.rsync_unchanged.wall; });
    double peak_above = 0;
    double idle = 0;
    bool peak_known = true;
    bool all_same = true;
    for (const auto& r : results) {
        if (r.first.peak_above_idle() >= peak_above) {
            peak_above = r.first.peak_above_idle();
            idle = r.first.idle_mb;
        }
        peak_known = peak_known && r.first.peak_known;
        all_same = all_same && r.same;
    }

    std::printf("\nFirst publish of the whole set (%zu files, %.1f MB)\n", site.items.size(),
                megabytes(site.bytes));
    std::printf("  Folio over SFTP   %7.2f s wall %6.2f s CPU%s (%.0f MB/s)\n", first, first_cpu,
                relay ? " with the relay's" : "", megabytes(site.bytes) / first);
    std::printf("    the scan (file set, copies without metadata, hashing) %.2f s; the puts "
                "%.2f s\n",
                scan, puts);
    std::printf("  libcurl alone     %7.2f s (one handle, each file straight to its place, no "
                "scan, no manifest)\n",
                floor);
    std::printf("    with CURLOPT_UPLOAD_BUFFERSIZE %d KiB (not the 64 KiB default) %.2f s\n",
                LARGEST_UPLOAD_BUFFER / 1024, big_floor);
    std::printf("  rsync over ssh    %7.2f s wall %6.2f s CPU of rsync and ssh (%.0f MB/s)\n",
                rsync_first, rsync_first_cpu, megabytes(site.bytes) / rsync_first);
    std::printf("    of which starting root's shell on the server about %.2f s: an ssh login "
                "running `true` takes %.2f s, one into the SFTP subsystem (no shell) %.2f s\n",
                shell_start, shell_login, plain_login);
    std::printf("  remote folders byte for byte identical after every round: %s\n",
                all_same ? "yes" : "NO");
    for (std::size_t i = 0; i < results.size(); ++i) {
        print_publish(("  round " + std::to_string(i + 1) + ":").c_str(), results[i].first);
    }
    const UploadStats sftp_stats = upload_stats(results.front().first.remote.uploads);
    std::printf("  Folio's puts in round 1 (temporary name, rm, rename)\n");
    print_upload_stats("    ", sftp_stats);
    std::printf("  libcurl alone in round 1\n");
    print_upload_stats("    ", upload_stats(results.front().floor));
    std::printf("  libcurl alone with a %d KiB upload buffer in round 1\n",
                LARGEST_UPLOAD_BUFFER / 1024);
    print_upload_stats("    ", upload_stats(results.front().big_floor));

    std::printf("\nNothing changed (one connection, nothing sent)\n");
    std::printf("  Folio            %7.3f s, of which the connection %.3f s: %.3f s beyond it\n",
                unchanged, unchanged_connect, beyond);
    std::printf("  connection alone %7.3f s (open_server_remote, median of %zu)\n",
                median(connects), connects.size());
    std::printf("  rsync            %7.3f s (%.3f s without the shell's start)\n", rsync_unchanged,
                rsync_unchanged - shell_start);
    std::fflush(stdout);

    scan_parts(root, site, work, results.front().first, sftp_stats);
    std::fflush(stdout);
    upload_naming(curl_sftp, target, access, sftp.dir() / "naming", site);
    std::fflush(stdout);

    std::optional<Publish> over_ftps;
    if (ftps) {
        over_ftps = ftps_publish(root, site, work / "ftps");
    }

    const double rsync_bare = rsync_first - shell_start;
    std::printf("\nTargets\n");
    std::printf("  first publish / rsync            %6.2f   (target <= 1.5)   %s\n",
                first / rsync_first, verdict(first / rsync_first <= 1.5));
    std::printf("    / rsync without the shell's start (%.2f s)  %.2f\n", rsync_bare,
                first / rsync_bare);
    std::printf("  nothing changed, beyond set-up   %6.3f s (target < 0.5 s) %s\n", beyond,
                verdict(beyond < 0.5));
    if (peak_known) {
        std::printf("  peak memory above idle           %6.0f MB (target < 100 MB) %s  (idle "
                    "%.0f MB; VmHWM reset through /proc/self/clear_refs)\n",
                    peak_above, verdict(peak_above < 100), idle);
    } else {
        std::printf("  peak memory: /proc/self/clear_refs cannot be written here\n");
    }
    if (over_ftps) {
        std::printf("  FTPS first publish               %6.2f s (%.0f ms a file)\n",
                    over_ftps->wall, 1000 * over_ftps->wall / site.items.size());
    }
    std::printf("load average at the end: %s\n", load_average().c_str());

    fs::remove(manifest_file(root, target_id(target)));
    sftp.stop();
    fs::remove_all(work);
    return 0;
}
