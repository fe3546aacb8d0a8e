/*
 * Gives tests a blocking loopback socket and hand-made WebSocket frames. RawConnection keeps all
 * bytes ever received in received_ and a sticky closed_ flag; read_until, wait_closed and
 * closed_now all feed and inspect that same buffer, so data piles up across calls and is never
 * consumed. masked_text_frame encodes a client text frame and frame_payload reads one server frame
 * back by its length field.
 */
#include "raw_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace folio::test {

RawConnection::RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed before throwing, so a failed connect leaves no descriptor open.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
}

RawConnection::~RawConnection() {
    ::close(fd_);
}

void RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Partial sends are resumed from where they stopped; MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test.
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("send failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string RawConnection::read_until(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is tested before any read, so data from earlier calls can satisfy it at once; the
    // result is the whole buffer, not just new bytes.
    while (!closed_ && !done(received_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wanted{fd_, POLLIN, 0};
        // A poll timeout or error goes back to the deadline check, which ends the loop.
        if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[65536];
        const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Once set, closed_ is never cleared, so every later read returns at once.
        if (got <= 0) {
            closed_ = true; // an orderly close, or a reset
            break;
        }
        received_.append(chunk, static_cast<std::size_t>(got));
    }
    return received_;
}

bool RawConnection::wait_closed(std::chrono::milliseconds timeout) {
    // The predicate never holds, so this reads, and keeps, everything until a close or the
    // timeout.
    read_until([](const std::string&) { return false; }, timeout);
    return closed_;
}

bool RawConnection::closed_now() {
    read_until([](const std::string&) { return false; }, std::chrono::milliseconds(1));
    return closed_;
}

std::string masked_text_frame(std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x81); // FIN, text
    // Lengths under 126 fit the second byte beside the mask bit; 200 bytes give 0xFE, 0x00, 0xC8,
    // and more than 65535 give 127 and eight big-endian bytes.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((payload.size() >> shift) & 0xff);
        }
    }
    // A fixed key; each payload byte is XORed with key byte i % 4.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

std::optional<std::string> frame_payload(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    // Only the length is read: the first byte is ignored and no mask key is skipped, so it fits
    // the server's unmasked frames. For 0x81, 0x05, "hello" the header is 2 bytes and the payload
    // "hello"; a 126 length widens the header to 4 bytes.
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
    std::size_t header = 2;
    if (length == 126 || length == 127) {
        const std::size_t count = length == 126 ? 2 : 8;
        if (bytes.size() < 2 + count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
        }
        header += count;
    }
    if (bytes.size() < header + length) {
        return std::nullopt;
    }
    return std::string(bytes.substr(header, length));
}

} // namespace folio::test
