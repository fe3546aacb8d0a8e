/*
 * Builds the request bodies for Ollama, Groq and Gemini, posts them through http_post and pulls
 * the answer text out of each provider's JSON. call_ai_service normalises provider, model and key
 * and dispatches to one _call_* client. Each client turns transport failures, error statuses and
 * malformed answers into a console line and nothing. Endpoints carries the base URLs and an
 * optional time-out override; endpoints_from_environment fills it, reading OLLAMA_HOST through
 * read_ollama_host, split_host_port and valid_port.
 */
#include "ai/providers.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "ai/http_post.hpp"
#include "common/ascii.hpp"
#include "common/console.hpp"
#include "project/json_io.hpp"

namespace folio::ai {
namespace {

using project::Json;
using namespace std::chrono_literals;

// Default waits per request. timeout_for swaps in Endpoints::timeout when it is set, so
// FOLIO_AI_TIMEOUT overrides both defaults.
constexpr std::chrono::seconds OLLAMA_TIMEOUT = 120s;
constexpr std::chrono::seconds HOSTED_TIMEOUT = 60s;

// An unset variable and an empty one both come back as an empty string, so callers test empty()
// for "not given".
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A base URL without the slashes at its end, so that a fixed path can follow.
std::string base_url(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// "host:port" or "[v6 host]:port" split in two; nothing when it is not of that form.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& text) {
    // The bracketed form needs "]:" right after the address: "[::1]:8080" gives ("::1", "8080"),
    // while "[::1]" or "[::1]x" give nothing. The port after the colon may be empty; valid_port
    // rejects that later.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
    }
    // Without brackets exactly one colon is required, so a bare IPv6 address such as "::1" is not
    // split and the caller takes it as a host alone. ":8080" splits into an empty host and "8080".
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

// from_chars must consume the whole text and the number must lie in 0..65535. "80x", "-1", "+80",
// "70000" and "" are all rejected.
bool valid_port(const std::string& port) {
    int value = -1;
    const auto* end = port.data() + port.size();
    const auto [ptr, error] = std::from_chars(port.data(), end, value);
    return error == std::errc() && ptr == end && !port.empty() && value >= 0 && value <= 65535;
}

std::chrono::seconds timeout_for(const Endpoints& endpoints, std::chrono::seconds standard) {
    return endpoints.timeout.value_or(standard);
}

// The body of a request: UTF-8 JSON, members in the order given. Bytes that are not UTF-8 (a
// system prompt file in another encoding) become replacement characters instead of failing.
std::string body_text(const Json& body) {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer's body as a JSON object. Throws with the reader's description otherwise.
Json answer_object(const std::string& body) {
    Json value = project::parse_json(body);
    if (!value.is_object())
        throw std::runtime_error("the answer is not a JSON object");
    return value;
}

// Only 4xx and 5xx count as failures; 1xx to 3xx statuses go on to be read as answers where a
// client allows it.
bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

} // namespace

// An empty or all-blank text gives "", because find_first_not_of finds nothing. For " ab\n", first
// is 1 and last is 2, so substr(1, 2) is "ab".
std::string trim(const std::string& text) {
    constexpr const char* BLANKS = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

void read_ollama_host(std::string value, Endpoints& endpoints) {
    value = trim(value);
    // Quote characters are stripped at each end separately and repeatedly, so both "\"host:1\""
    // and a lone leading quote lose them.
    while (!value.empty() && (value.front() == '"' || value.front() == '\''))
        value.erase(0, 1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\''))
        value.pop_back();
    // Without a scheme the default port is 11434. An http or https scheme makes it 80 or 443. Any
    // other scheme keeps 11434 and is still written into the URL as given.
    std::string scheme = "http";
    std::string default_port = "11434";
    std::string rest = value;
    if (const auto sep = value.find("://"); sep != std::string::npos) {
        scheme = value.substr(0, sep);
        rest = value.substr(sep + 3);
        if (scheme == "http")
            default_port = "80";
        else if (scheme == "https")
            default_port = "443";
    }
    std::string path;
    // Everything after the first slash is the path prefix, kept without its leading slash, which
    // is added back when the URL is built.
    if (const auto slash = rest.find('/'); slash != std::string::npos) {
        path = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    std::string host = "127.0.0.1";
    std::string port = default_port;
    // "[::1]:9000" splits into "::1" and "9000". "myhost", with no colon, is a host with the
    // default port. "[fe80::1]" does not split and loses its brackets in the branch below. ":9000"
    // gives an empty host, which becomes 127.0.0.1.
    if (auto split = split_host_port(rest)) {
        host = split->first;
        port = split->second;
    } else if (!rest.empty()) {
        host = rest;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    if (host.empty())
        host = "127.0.0.1";
    // An unusable port falls back to the scheme's default instead of failing, so "host:abc"
    // becomes host:11434.
    if (!valid_port(port))
        port = default_port;
    endpoints.ollama_host = host;
    endpoints.ollama_port = port;
    const std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    endpoints.ollama_url = base_url(scheme + "://" + url_host + ":" + port + "/" + path);
}

Endpoints endpoints_from_environment() {
    Endpoints endpoints;
    // read_ollama_host always runs, so an unset OLLAMA_HOST still rebuilds the default Ollama
    // address. The Groq and Gemini URLs keep the struct defaults unless their variable is
    // non-empty.
    read_ollama_host(env_text("OLLAMA_HOST"), endpoints);
    if (auto groq = env_text("FOLIO_GROQ_URL"); !groq.empty())
        endpoints.groq_url = base_url(groq);
    if (auto gemini = env_text("FOLIO_GEMINI_URL"); !gemini.empty())
        endpoints.gemini_url = base_url(gemini);
    // The value must parse as a whole positive number. "30" sets 30 s, while "30s", "1.5", "0" and
    // "-5" print the notice and leave the providers' own time-outs.
    if (auto timeout = trim(env_text("FOLIO_AI_TIMEOUT")); !timeout.empty()) {
        long seconds = 0;
        const auto* end = timeout.data() + timeout.size();
        const auto [ptr, error] = std::from_chars(timeout.data(), end, seconds);
        if (error == std::errc() && ptr == end && seconds > 0)
            endpoints.timeout = std::chrono::seconds(seconds);
        else
            console_line("FOLIO_AI_TIMEOUT is not a whole number of seconds above 0; ignored");
    }
    return endpoints;
}

// Works in two stages. Transport failures are caught as HttpFailure and reported first. The status
// and JSON checks then run in a second try, so any std::exception they raise becomes a console
// line and nothing.
std::optional<std::string> _call_ollama(const std::string& model, const std::string& system_prompt,
                                        const std::string& user_prompt,
                                        const Endpoints& endpoints) {
    Json body = Json::object();
    body["model"] = model;
    body["system"] = system_prompt;
    body["prompt"] = user_prompt;
    body["stream"] = false;
    HttpAnswer answer;
    try {
        // Ollama gets no headers and, unlike the hosted clients, no key argument.
        answer = http_post(endpoints.ollama_url + "/api/generate", {}, body_text(body),
                           timeout_for(endpoints, OLLAMA_TIMEOUT));
    } catch (const HttpFailure& failure) {
        // A refused connection or a connect time-out is reported as the server not running at the
        // host and port read from OLLAMA_HOST. Other failures print their own message.
        if (failure.kind == HttpFailure::Kind::no_connection ||
            failure.kind == HttpFailure::Kind::connect_timeout) {
            console_line("Ollama not running at " + endpoints.ollama_host + ":" +
                         endpoints.ollama_port);
        } else {
            console_line(std::string("Ollama error: ") + failure.what());
        }
        return std::nullopt;
    }
    try {
        if (is_error_status(answer.status))
            throw std::runtime_error("HTTP status " + std::to_string(answer.status));
        const Json object = answer_object(answer.body);
        // A missing response member counts as an empty answer, not a failure. A response of
        // another JSON type is a failure.
        const auto response = object.find("response");
        if (response == object.end())
            return std::string();
        if (!response->is_string())
            throw std::runtime_error("the answer's response is not text");
        return response->get<std::string>();
    } catch (const std::exception& e) {
        console_line(std::string("Ollama error: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> _call_groq(const std::string& model, const std::string& api_key,
                                      const std::string& system_prompt,
                                      const std::string& user_prompt, const Endpoints& endpoints) {
    // An empty key (after call_ai_service trims it) stops the call before any request is sent.
    if (api_key.empty()) {
        console_line("Groq API key not set");
        return std::nullopt;
    }
    Json body = Json::object();
    body["model"] = model;
    // An OpenAI-style chat body: the system and user prompts as two messages in that order, with a
    // fixed temperature of 0.7 and at most 2000 tokens in the reply.
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", system_prompt}},
                                    Json{{"role", "user"}, {"content", user_prompt}}});
    body["temperature"] = 0.7;
    body["max_tokens"] = 2000;
    HttpAnswer answer;
    try {
        // The key goes out as a bearer header and is also handed to http_post as its last
        // argument.
        answer = http_post(endpoints.groq_url + "/openai/v1/chat/completions",
                           {"Authorization: Bearer " + api_key}, body_text(body),
                           timeout_for(endpoints, HOSTED_TIMEOUT), api_key);
    } catch (const HttpFailure& failure) {
        if (failure.timed_out())
            console_line("Groq request timeout");
        else
            console_line(std::string("Groq error: ") + failure.what());
        return std::nullopt;
    }
    // Unlike the Ollama client, an error status returns at once, without reading the body.
    if (is_error_status(answer.status)) {
        console_line("Groq HTTP error: " + std::to_string(answer.status));
        return std::nullopt;
    }
    try {
        const Json object = answer_object(answer.body);
        const auto choices = object.find("choices");
        // No choices, or an empty array, gives nothing without a console line. A first choice that
        // lacks message text is thrown, so it gets printed.
        if (choices == object.end() || !choices->is_array() || choices->empty())
            return std::nullopt;
        const Json& first = choices->front();
        if (!first.is_object() || !first.contains("message") || !first["message"].is_object())
            throw std::runtime_error("the first choice has no message");
        const Json& message = first["message"];
        const auto content = message.find("content");
        if (content == message.end())
            throw std::runtime_error("the first choice's message has no content");
        if (!content->is_string())
            throw std::runtime_error("the first choice's content is not text");
        return content->get<std::string>();
    } catch (const std::exception& e) {
        console_line("Groq error: " + redact(e.what(), api_key));
        return std::nullopt;
    }
}

std::optional<std::string> _call_gemini(const std::string& model, const std::string& api_key,
                                        const std::string& system_prompt,
                                        const std::string& user_prompt,
                                        const Endpoints& endpoints) {
    if (api_key.empty()) {
        console_line("Gemini API key not set");
        return std::nullopt;
    }
    // No separate system role is sent. The system prompt comes first, then a blank line, the
    // marker "USER REQUEST:" and the user prompt, e.g. "Be brief\n\nUSER REQUEST:\nHi".
    const std::string combined = system_prompt + "\n\nUSER REQUEST:\n" + user_prompt;
    Json body = Json::object();
    // The body is {"contents":[{"parts":[{"text": combined}]}]}: one content holding one text
    // part.
    body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", combined}}})}}});
    try {
        // The model and the key go into the address as they are.
        const HttpAnswer answer = http_post(
            endpoints.gemini_url + "/v1beta/models/" + model + ":generateContent?key=" + api_key,
            {}, body_text(body), timeout_for(endpoints, HOSTED_TIMEOUT), api_key);
        // Any status other than 200 prints the status and the redacted body. Only 4xx and 5xx stop
        // here; other statuses still try to read candidates from the body.
        if (answer.status != 200) {
            console_line("Gemini HTTP Error " + std::to_string(answer.status));
            console_line("Gemini Response Body: " + redact(answer.body, api_key));
            if (is_error_status(answer.status))
                return std::nullopt;
        }
        const Json object = answer_object(answer.body);
        const auto candidates = object.find("candidates");
        // Missing or empty candidates, content or parts give nothing silently. Only a text member
        // that is not a string is thrown and printed.
        if (candidates == object.end() || !candidates->is_array() || candidates->empty())
            return std::nullopt;
        const Json& first = candidates->front();
        if (!first.is_object() || !first.contains("content") || !first["content"].is_object())
            return std::nullopt;
        const Json& content = first["content"];
        const auto parts = content.find("parts");
        if (parts == content.end() || !parts->is_array() || parts->empty() ||
            !parts->front().is_object() || !parts->front().contains("text"))
            return std::nullopt;
        const Json& text = parts->front()["text"];
        if (!text.is_string())
            throw std::runtime_error("the first part's text is not text");
        return text.get<std::string>();
    } catch (const std::exception& e) {
        console_line("Gemini error: " + redact(e.what(), api_key));
        return std::nullopt;
    }
}

std::optional<std::string> call_ai_service(const std::string& provider, const std::string& model,
                                           const std::string& api_key,
                                           const std::string& system_prompt,
                                           const std::string& user_prompt,
                                           const Endpoints& endpoints) {
    // Provider names match regardless of case and surrounding blanks, so " Groq " reaches
    // _call_groq. The prompts are passed on untrimmed.
    const std::string name = ascii_lower(trim(provider));
    const std::string trimmed_model = trim(model);
    const std::string key = trim(api_key);
    // The handlers below catch whatever a client lets through, including exceptions not derived
    // from std::exception, so nothing thrown by a client leaves this function.
    try {
        if (name == "ollama")
            return _call_ollama(trimmed_model, system_prompt, user_prompt, endpoints);
        if (name == "groq")
            return _call_groq(trimmed_model, key, system_prompt, user_prompt, endpoints);
        if (name == "gemini")
            return _call_gemini(trimmed_model, key, system_prompt, user_prompt, endpoints);
        // An unknown name falls through to the shared return of nothing.
        console_line("Unknown provider: " + name);
    } catch (const std::exception& e) {
        console_line("AI Service error (" + name + "): " + redact(e.what(), key));
    } catch (...) {
        console_line("AI Service error (" + name + "): unknown failure");
    }
    return std::nullopt;
}

} // namespace folio::ai
