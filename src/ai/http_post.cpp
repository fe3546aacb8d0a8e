/*
 * Sends one blocking JSON POST through libcurl and turns its failures into HttpFailure kinds.
 * http_post builds the header list, sends the answer's body into a string through append_body, and
 * hands one Watch to both the pre-request and the progress callbacks. on_connected marks the
 * moment the connection stands; on_progress then aborts the transfer once neither byte count has
 * moved for the time-out. When curl_easy_perform fails, the Watch's connected and stalled flags
 * choose between a connect time-out, an answer time-out and other failures, and redact removes the
 * secret from libcurl's text.
 */
#include "ai/http_post.hpp"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace folio::ai {
namespace {

// curl_global_init is not thread-safe and must run before any easy handle is made; call_once runs
// it once even when several AI threads start together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning anything other than the full byte count would make libcurl end the transfer with a
// write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// What the callbacks know of one exchange: whether the connection stands, and when data last
// moved, so that a silence longer than the time-out ends it.
struct Watch {
    std::chrono::seconds timeout{};
    bool connected = false;
    bool stalled = false;
    // Set by on_connected, so the first silence is measured from when the request goes out, not
    // from when the handle was made.
    std::chrono::steady_clock::time_point last_activity;
    // The byte counts seen at the previous progress call; any change from them counts as activity.
    curl_off_t received = 0;
    curl_off_t sent = 0;
};

// Called once the connection stands, just before the request goes out.
int on_connected(void* data, char*, char*, int, int) {
    auto* watch = static_cast<Watch*>(data);
    watch->connected = true;
    watch->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called at least once a second while the exchange runs. (libcurl's own low-speed limit
// averages over several seconds, so a silence would run seconds past the time-out.)
int on_progress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* watch = static_cast<Watch*>(data);
    // Before the connection stands, CURLOPT_CONNECTTIMEOUT bounds the wait, so no silence is
    // counted yet.
    if (!watch->connected)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (received != watch->received || sent != watch->sent) {
        watch->received = received;
        watch->sent = sent;
        watch->last_activity = now;
        return 0;
    }
    // With a 30-second time-out and counts unchanged for 30 seconds, this sets stalled and returns
    // nonzero, which ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (now - watch->last_activity >= watch->timeout) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// The next search starts just past the inserted "[hidden]", so the replacement is never searched
// again; with secret "k", "akb" becomes "a[hidden]b" and the search resumes at 'b'.
std::string redact(std::string text, const std::string& secret) {
    if (secret.empty())
        return text;
    static constexpr std::string_view HIDDEN = "[hidden]";
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + HIDDEN.size()))
        text.replace(at, secret.size(), HIDDEN);
    return text;
}

HttpAnswer http_post(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, std::chrono::seconds timeout,
                     const std::string& secret) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw HttpFailure(HttpFailure::Kind::other, "cannot start an HTTP request");
    std::unique_ptr<curl_slist, ListDeleter> list;
    // For a non-empty list, curl_slist_append returns the same head, so a plain reset would free
    // the list just grown; release first hands ownership over without freeing. On null the old
    // list stays owned and is freed when the throw unwinds.
    auto add_header = [&list](const std::string& header) {
        curl_slist* grown = curl_slist_append(list.get(), header.c_str());
        if (grown == nullptr)
            throw HttpFailure(HttpFailure::Kind::other, "cannot build the request headers");
        static_cast<void>(list.release());
        list.reset(grown);
    };
    add_header("Content-Type: application/json");
    for (const auto& header : headers)
        add_header(header);
    // No "Expect: 100-continue" round trip before a large body.
    add_header("Expect:");

    HttpAnswer answer;
    // Zeroed so that an empty buffer after a failure shows libcurl wrote no text, and
    // curl_easy_strerror is used instead.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    // Never CURLOPT_VERBOSE: it would print the address with its key and the headers.
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which it needs when running outside the
    // main thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes; `body` must stay alive until curl_easy_perform returns,
    // which holds since it is the caller's reference.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    Watch watch;
    watch.timeout = timeout;
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &watch);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    // The progress callback is called only when this option is 0.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    // The time-out bounds connecting and every silence of the answer, not the whole exchange.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));

    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
        std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        description = redact(std::move(description), secret);
        using Kind = HttpFailure::Kind;
        switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw HttpFailure(Kind::no_connection, description);
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpFailure(watch.connected ? Kind::answer_timeout : Kind::connect_timeout,
                              description);
        // An abort that is not a stall keeps libcurl's own text.
        case CURLE_ABORTED_BY_CALLBACK:
            if (watch.stalled)
                throw HttpFailure(Kind::answer_timeout, "no data came for " +
                                                            std::to_string(timeout.count()) +
                                                            " seconds");
            throw HttpFailure(Kind::other, description);
        default:
            throw HttpFailure(Kind::other, description);
        }
    }
    // Any HTTP status, 4xx and 5xx included, comes back as an answer rather than a failure.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace folio::ai
