// A small HTTP and WebSocket client over Beast for the server tests and the benchmarks. Only
// ws_client.cpp includes Beast; this header stays light.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace folio::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string& name) const;
};

// One request on a fresh connection. `host` empty: "127.0.0.1:PORT"; "-": no Host header.
HttpResult http_request(int port, const std::string& target, const Headers& headers = {},
                        const std::string& host = "", const std::string& method = "GET");

// The outcome of a WebSocket handshake: the HTTP status of a refusal, or a connected client.
class WsClient;
struct WsConnect {
    int status = 0; // 101 when connected
    std::unique_ptr<WsClient> client;
};

class WsClient {
  public:
    // Connects to `target` ("/bridge?token=..."); the status tells a refusal.
    static WsConnect connect(int port, const std::string& target, const Headers& headers = {},
                             const std::string& host = "");

    // Connects to /bridge with the token in the query; throws on failure.
    static std::unique_ptr<WsClient> open(int port, const std::string& token);

    ~WsClient();

    void send_text(const std::string& text);
    void send_binary(const std::string& data);

    // The next message; nothing when none came within `timeout`, or the connection is closed.
    std::optional<std::string>
    receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends a call with the next id and returns the answer with that id (notifications that come
    // first are kept for next_notification). Throws when no answer comes.
    nlohmann::json call(const std::string& method,
                        const nlohmann::json& params = nlohmann::json::array(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The result of a call that must succeed; throws with the error otherwise.
    nlohmann::json result(const std::string& method,
                          const nlohmann::json& params = nlohmann::json::array());

    // The next notification (a message without id).
    std::optional<nlohmann::json> next_notification(std::chrono::milliseconds timeout);

    // The next notification of `method`, any other passed over; nothing when none came within
    // `timeout`.
    std::optional<nlohmann::json> next_notification(std::string_view method,
                                                    std::chrono::milliseconds timeout);

    // True when the server closes the connection within `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout);

    // A clean WebSocket close (close frame and answer).
    void close();

    struct Impl;

  private:
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    long long next_id_ = 1;
    std::vector<nlohmann::json> notifications_;
};

} // namespace folio::test
