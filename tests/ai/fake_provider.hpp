// A small HTTP server on loopback (header only, shared with the server tests) that stands in for
// the AI providers: it records every request and answers each with what the test's handler says, or
// holds the answer until released.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace folio::test {

// One parsed request as the fake saw it; serve appends a copy of each to requests_ in the order
// they were read.
struct ProviderRequest {
    std::string method;
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// serve sends this default (status 200, body {}) when no handler is set.
struct ProviderReply {
    int status = 200;
    std::string body = "{}";
    bool hold = false; // answer only after release() (or never, when the server stops first)
};

// Each instance owns one listening socket on its own loopback port; copying is deleted because the
// threads capture this.
class FakeProvider {
  public:
    using Handler = std::function<ProviderReply(const ProviderRequest&)>;

    // Listening and accepting have started by the time this returns, so url() can be used at once;
    // an empty handler gives every request the default reply.
    explicit FakeProvider(Handler handler = {});
    ~FakeProvider(); // drops held answers and waits for every connection's thread
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    int port() const { return port_; }
    // The address is always IPv4 loopback, and port_ stays fixed for the object's lifetime.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The handler runs under mutex_, so this call waits for any handler that is running and then
    // applies to every request recorded afterwards.
    void set_handler(Handler handler);
    // A copy taken under the lock; it includes requests whose reply is still held.
    std::vector<ProviderRequest> requests();
    // Waits until `count` requests came; false when they did not within `timeout`.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Lets every held answer go, and every later one too.
    void release();

  private:
    void accept_loop();
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    // Guards every field below it, and the handler runs while it is held, so a handler must not
    // call set_handler, requests, wait_for_requests or release.
    std::mutex mutex_;
    // Notified for each recorded request, by release() and by the destructor; wait_for_requests
    // and held replies both wait on it.
    std::condition_variable changed_;
    Handler handler_;
    std::vector<ProviderRequest> requests_;
    // Never reset: once set, no reply is held again.
    bool released_ = false;
    bool stopping_ = false;
    // One thread per accepted connection, kept until the destructor joins them all.
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

namespace fake_provider_detail {

// Port 0 makes the kernel choose; getsockname then reports the port that was actually bound.
inline int loopback_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

inline std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads one request; false when the peer went away first.
inline bool read_request(int fd, ProviderRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    // Stops at the first blank line; bytes already read past it are the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto space = request_line.find(' ');
    request.method = request_line.substr(0, space);
    request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
    // The last header line has no CRLF, so find returns npos there, substr takes the rest of head,
    // and the loop ends after that line.
    while (line_end != std::string::npos) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        // Lower-casing the name lets content-length match however the client spelled it; a
        // repeated name keeps its last value.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    // Without Content-Length the body is whatever came after the headers in the same reads.
    const std::size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

inline void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL avoids SIGPIPE if the client has already hung up, as it may after a timeout
        // on a held reply.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace fake_provider_detail

// A loopback port on which nothing listens.
inline int closed_port() {
    int port = 0;
    const int fd = fake_provider_detail::loopback_socket(port);
    ::close(fd);
    return port;
}

inline FakeProvider::FakeProvider(Handler handler) : handler_(std::move(handler)) {
    listener_ = fake_provider_detail::loopback_socket(port_);
    ::listen(listener_, 64);
    // The acceptor starts only after the socket is bound and listening.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting stopping_ first makes held serve calls return without answering and lets accept_loop
// quit within one 100 ms poll; the listener is closed only after the acceptor is joined.
inline FakeProvider::~FakeProvider() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& connection : connections_)
        connection.join();
}

inline void FakeProvider::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

inline std::vector<ProviderRequest> FakeProvider::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

inline bool FakeProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

inline void FakeProvider::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

inline void FakeProvider::accept_loop() {
    for (;;) {
        // A 100 ms poll timeout instead of a blocking accept lets the loop see stopping_
        // regularly.
        pollfd waiting{listener_, POLLIN, 0};
        ::poll(&waiting, 1, 100);
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        if ((waiting.revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

inline void FakeProvider::serve(int fd) {
    ProviderRequest request;
    if (!fake_provider_detail::read_request(fd, request))
        return;
    ProviderReply reply;
    {
        std::unique_lock lock(mutex_);
        // Recorded before the handler runs, so a held reply still counts toward wait_for_requests.
        requests_.push_back(request);
        changed_.notify_all();
        if (handler_)
            reply = handler_(request);
        if (reply.hold) {
            // Released_ wins over stopping_: after release() the reply is sent even while the
            // object is being destroyed.
            changed_.wait(lock, [&] { return released_ || stopping_; });
            if (stopping_ && !released_)
                return;
        }
    }
    // The response always claims JSON and closes the connection, so the client reads exactly
    // Content-Length bytes.
    fake_provider_detail::write_all(
        fd, "HTTP/1.1 " + std::to_string(reply.status) +
                " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
}

} // namespace folio::test
