// One blocking HTTP POST with a JSON body, over libcurl.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace folio::ai {

// The answer to a request: its status code and body, whatever the status.
struct HttpAnswer {
    long status = 0;
    std::string body;
};

// A failed exchange, by what went wrong: no connection could be made (refused, unreachable,
// unknown host); not connected within the time-out; connected, but the answer stopped coming for
// longer than the time-out; anything else.
struct HttpFailure : std::runtime_error {
    enum class Kind { no_connection, connect_timeout, answer_timeout, other };
    HttpFailure(Kind kind, const std::string& description)
        : std::runtime_error(description), kind(kind) {}
    bool timed_out() const { return kind == Kind::connect_timeout || kind == Kind::answer_timeout; }
    Kind kind;
};

// POSTs `body` to `url` with "Content-Type: application/json" and `headers` ("Name: value").
// `timeout` applies to connecting and to every wait for data of the answer (the transfer is
// given up when no byte came for that long), not to the exchange as a whole. Redirects are not
// followed. Throws HttpFailure; their texts are libcurl's, with every
// occurrence of `secret` (when not empty) cut out, since an error may echo the address.
HttpAnswer http_post(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, std::chrono::seconds timeout,
                     const std::string& secret = "");

// `text` with every occurrence of `secret` replaced by "[hidden]"; unchanged for an empty one.
std::string redact(std::string text, const std::string& secret);

} // namespace folio::ai
