#include "fake_provider.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace folio::test {
namespace {

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back
// into port; only a failed socket or bind throws.
int loopback_socket(int& port) {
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

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads one request; false when the peer went away first.
bool read_request(int fd, ProviderRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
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
    // The target is the text between the first and the last space, so "POST /api/generate
    // HTTP/1.1" gives "/api/generate".
    request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
    // Each pass takes the text after the previous CRLF; the last header line has no CRLF, so find
    // gives npos, substr runs to the end of head, and the loop ends.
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
        request.headers[lower(line.substr(0, colon))] = value;
    }
    const std::size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(head_end + 4);
    // Reads until the declared length has arrived; if the peer closes first, the whole request is
    // dropped and serve records nothing.
    while (request.body.size() < length) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; any error just
        // abandons the rest of the write.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

// The port was free a moment ago and now has no listener, so a connection to it is refused.
int closed_port() {
    int port = 0;
    const int fd = loopback_socket(port);
    ::close(fd);
    return port;
}

FakeProvider::FakeProvider(Handler handler) : handler_(std::move(handler)) {
    listener_ = loopback_socket(port_);
    ::listen(listener_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set before held connections are woken and threads joined, so held serve calls
// return without answering and accept_loop exits at its next wake-up, at most 100 ms later.
FakeProvider::~FakeProvider() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // These threads are joined only after the acceptor has ended, so connections_ can no longer
    // grow while it is walked.
    for (auto& connection : connections_)
        connection.join();
}

void FakeProvider::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<ProviderRequest> FakeProvider::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeProvider::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void FakeProvider::accept_loop() {
    for (;;) {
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
        // A thread per connection keeps a held reply from blocking later connections; the thread
        // closes the socket once serve returns.
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeProvider::serve(int fd) {
    ProviderRequest request;
    if (!read_request(fd, request))
        return;
    ProviderReply reply;
    {
        std::unique_lock lock(mutex_);
        // The request is recorded and announced before the handler runs, so wait_for_requests also
        // counts requests whose reply is held.
        requests_.push_back(request);
        changed_.notify_all();
        if (handler_)
            reply = handler_(request);
        if (reply.hold) {
            // mutex_ is released while waiting; because released_ is never reset, replies held
            // after release() pass straight through.
            changed_.wait(lock, [&] { return released_ || stopping_; });
            if (stopping_ && !released_)
                return;
        }
    }
    // The reason phrase is always "Status"; Content-Length together with Connection: close tells
    // the client where the body ends.
    write_all(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                      " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      reply.body);
}

} // namespace folio::test
