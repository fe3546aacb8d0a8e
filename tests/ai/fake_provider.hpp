// A small HTTP server on loopback that stands in for the AI providers: it records every request
// and answers each with what the test's handler says, or holds the answer until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace folio::test {

struct ProviderRequest {
    std::string method;
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct ProviderReply {
    int status = 200;
    std::string body = "{}";
    bool hold = false; // answer only after release() (or never, when the server stops first)
};

class FakeProvider {
  public:
    using Handler = std::function<ProviderReply(const ProviderRequest&)>;

    explicit FakeProvider(Handler handler = {});
    ~FakeProvider(); // drops held answers and waits for every connection's thread
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void set_handler(Handler handler);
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
    std::mutex mutex_;
    std::condition_variable changed_;
    Handler handler_;
    std::vector<ProviderRequest> requests_;
    bool released_ = false;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens.
int closed_port();

} // namespace folio::test
