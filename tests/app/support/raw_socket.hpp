// A bare TCP connection for the server tests that need bytes exactly as written: idle
// connections, half requests, an upgrade and a frame in one write.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace folio::test {

class RawConnection {
  public:
    // Connects to 127.0.0.1:`port`; throws when it cannot.
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Writes all of `bytes` in one call where the system allows.
    void send(std::string_view bytes);

    // Reads until `done` holds for everything received so far, the server closes the connection
    // or `timeout` passes; everything received.
    std::string read_until(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds timeout);

    // True when the server closes the connection within `timeout` (what it sends is dropped).
    bool wait_closed(std::chrono::milliseconds timeout);

    // True when the server has closed the connection by now; does not wait.
    bool closed_now();

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// A client's text frame (FIN, masked, as RFC 6455 requires of clients) carrying `payload`.
std::string masked_text_frame(std::string_view payload);

// The payload of the first whole unmasked frame at the start of `bytes`; nothing when not all of
// it has arrived.
std::optional<std::string> frame_payload(std::string_view bytes);

} // namespace folio::test
