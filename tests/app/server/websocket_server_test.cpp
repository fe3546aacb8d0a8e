// The bridge's WebSocket connections at the byte level: the handshake, its refusals, and a page
// that stops reading.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "../support/raw_socket.hpp"
#include "fixture.hpp"

namespace folio::test {
namespace {

using nlohmann::json;

// The status and headers (names in lower case) of an HTTP answer's head.
struct Head {
    int status = 0;
    std::map<std::string, std::string> headers;
};

Head parse_head(const std::string& text) {
    Head head;
    std::istringstream lines(text.substr(0, text.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    head.status = std::stoi(line.substr(9, 3));
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        head.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return head;
}

bool head_complete(const std::string& text) {
    return text.find("\r\n\r\n") != std::string::npos;
}

class WebSocketServer : public ServerTest {
  protected:
    void SetUp() override {
        start();
        keeper = connect();
        open_project(*keeper); // keeps the program running when a test's connection closes
    }

    std::string upgrade_request(const std::string& extra_headers) {
        return "GET /bridge?token=" + FolioProcess::TOKEN +
               " HTTP/1.1\r\n"
               "Host: 127.0.0.1:" +
               std::to_string(port) +
               "\r\n"
               "Upgrade: websocket\r\n"
               "Connection: Upgrade\r\n" +
               extra_headers + "\r\n";
    }

    std::unique_ptr<WsClient> keeper;
};

constexpr auto KEY = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// A client that sends its first frame along with the upgrade (in one write) has it answered.
TEST_F(WebSocketServer, FirstFrameInTheSameWriteAsTheUpgrade) {
    // The answer's result, or its error code.
    const std::pair<json, json> calls[] = {
        {json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, "pong"},
        // Larger than the WebSocket's own read buffer.
        {json{{"jsonrpc", "2.0"},
              {"id", 2},
              {"method", "ping"},
              {"params", json::array({std::string(100000, 'x')})}},
         -32602},
    };
    for (const auto& [call, expected] : calls) {
        RawConnection raw(port);
        raw.send(upgrade_request(std::string(KEY) + "Sec-WebSocket-Version: 13\r\n") +
                 masked_text_frame(call.dump()));
        const auto received = raw.read_until(
            [](const std::string& text) {
                return head_complete(text) &&
                       frame_payload(std::string_view(text).substr(text.find("\r\n\r\n") + 4));
            },
            10s);
        ASSERT_TRUE(head_complete(received)) << received;
        EXPECT_EQ(parse_head(received).status, 101);
        const auto payload = frame_payload(received.substr(received.find("\r\n\r\n") + 4));
        ASSERT_TRUE(payload) << "no answer to " << call["id"];
        const auto answer = json::parse(*payload);
        EXPECT_EQ(answer["id"], call["id"]);
        EXPECT_EQ(answer.contains("result") ? answer["result"] : answer["error"]["code"], expected);
    }
}

// Refusals that the WebSocket handshake writes on its own carry the headers of every answer.
TEST_F(WebSocketServer, HandshakeAnswersCarryTheSecurityHeaders) {
    const auto at = std::to_string(port);
    const std::string policy =
        "default-src 'self'; script-src http://127.0.0.1:" + at + "/js/ http://localhost:" + at +
        "/js/; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; frame-src 'none'; "
        "child-src 'none'; worker-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data: blob:; media-src 'self'";
    const std::pair<std::string, int> cases[] = {
        {"Sec-WebSocket-Version: 13\r\n", 400},                    // no key
        {std::string(KEY) + "Sec-WebSocket-Version: 12\r\n", 426}, // another version
        {std::string(KEY) + "Sec-WebSocket-Version: 13\r\n", 101},
    };
    for (const auto& [headers, status] : cases) {
        RawConnection raw(port);
        raw.send(upgrade_request(headers));
        auto head = parse_head(raw.read_until(head_complete, 10s));
        EXPECT_EQ(head.status, status) << headers;
        EXPECT_EQ(head.headers["content-security-policy"], policy) << headers;
        EXPECT_EQ(head.headers["x-content-type-options"], "nosniff") << headers;
        EXPECT_EQ(head.headers["referrer-policy"], "no-referrer") << headers;
        EXPECT_EQ(head.headers["cache-control"], "no-store") << headers;
        EXPECT_EQ(head.headers["server"], "Folio") << headers;
    }
}

// Sanitizers hold freed memory in quarantine and add shadow memory of their own: under them a
// peak says nothing about what the server keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool PEAK_MEANS_SOMETHING = false;
#else
constexpr bool PEAK_MEANS_SOMETHING = true;
#endif

std::size_t peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// A page that asks and never reads must not make the server keep every answer: 150 answers of a
// 5 MB document would be 750 MB. Its connection is closed; the others go on.
TEST_F(WebSocketServer, APageThatNeverReadsIsClosedAtTheCap) {
    auto document = keeper->result("get_project_data");
    document["footer_text"] = std::string(5u << 20, 'x');
    ASSERT_EQ(keeper->result("save_project_data", json::array({document})), "Saved successfully!");

    auto silent = connect();
    try {
        for (int id = 0; id < 150; ++id) {
            silent->send_text(
                json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "get_project_data"}}.dump());
        }
    } catch (const std::exception&) {
        // The server may close before all calls are out.
    }
    EXPECT_TRUE(silent->wait_closed(60s));
    EXPECT_TRUE(folio->wait_for_line("A page left more than 128 MiB of answers unread", 5s))
        << folio->output();
    if (PEAK_MEANS_SOMETHING) {
        EXPECT_LT(peak_memory_kib(folio->pid()), 400u * 1024);
    }
    EXPECT_EQ(keeper->result("ping"), "pong");
    EXPECT_EQ(connect()->result("ping"), "pong");
}

} // namespace
} // namespace folio::test
