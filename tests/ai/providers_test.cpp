// The provider clients against a fake provider on loopback: request shapes, headers and query,
// answer extraction, and the console line of every failure, none of which may hold the key.
#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/providers.hpp"
#include "console_capture.hpp"
#include "fake_provider.hpp"
#include "support/child.hpp"

namespace folio::test {
namespace {

using namespace std::chrono_literals;
using ai::call_ai_service;
using ai::Endpoints;

// The key passed on every call; each check below looks for it in the printed lines, where it must
// never appear.
const std::string KEY = "sk-test-7f3a9c2e";

// Sends all three providers to one address and sets a one-second timeout, so a held reply turns
// into a client timeout quickly; Ollama's host and port are set apart from its URL.
Endpoints endpoints_at(const std::string& url, int port) {
    Endpoints endpoints;
    endpoints.ollama_host = "127.0.0.1";
    endpoints.ollama_port = std::to_string(port);
    endpoints.ollama_url = url;
    endpoints.groq_url = url;
    endpoints.gemini_url = url;
    endpoints.timeout = 1s;
    return endpoints;
}

// Each test gets a fresh FakeProvider, so recorded requests and released_ start empty and unset.
class ProvidersTest : public ::testing::Test {
  protected:
    Endpoints endpoints() { return endpoints_at(provider.url(), provider.port()); }

    // Calls the dispatcher and returns its result with the console lines it printed.
    std::pair<std::optional<std::string>, std::vector<std::string>>
    call(const std::string& name, const std::string& model = "m", const std::string& key = KEY) {
        // The capture exists before the call, so every line the dispatcher prints is collected.
        ConsoleCapture console;
        auto result = call_ai_service(name, model, key, "SYS", "USR", endpoints());
        auto lines = console.lines();
        // EXPECT is used because GoogleTest's fatal ASSERT macros only work in functions returning
        // void.
        for (const auto& line : lines)
            EXPECT_EQ(line.find(KEY), std::string::npos) << line;
        return {result, lines};
    }

    FakeProvider provider;
};

TEST_F(ProvidersTest, OllamaSendsFourMembersAndNoKey) {
    provider.set_handler([](const ProviderRequest&) {
        return ProviderReply{200, R"({"response": "the answer", "done": true})"};
    });
    auto [result, lines] = call("ollama", "phi3");
    EXPECT_EQ(result, "the answer");
    EXPECT_TRUE(lines.empty());
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/generate");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    // The Ollama body has exactly four members in this order, and with no authorization header the
    // key is not sent.
    EXPECT_EQ(requests[0].body, R"({"model":"phi3","system":"SYS","prompt":"USR","stream":false})");
}

TEST_F(ProvidersTest, GroqSendsBearerKeyMessagesAndFixedSampling) {
    provider.set_handler([](const ProviderRequest&) {
        return ProviderReply{
            200, R"({"choices": [{"message": {"role": "assistant", "content": "hi"}}]})"};
    });
    // Provider, model and key are trimmed; the provider's case does not matter.
    auto [result, lines] = call("  Groq ", " llama-3 ", "  " + KEY + "\t");
    EXPECT_EQ(result, "hi");
    EXPECT_TRUE(lines.empty());
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/openai/v1/chat/completions");
    // Groq receives the trimmed key as a bearer token in the header.
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + KEY);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"model":"llama-3","messages":[{"role":"system","content":"SYS"},)"
              R"({"role":"user","content":"USR"}],"temperature":0.7,"max_tokens":2000})");
}

TEST_F(ProvidersTest, GeminiSendsOneCombinedTextWithTheKeyInTheQuery) {
    provider.set_handler([](const ProviderRequest&) {
        return ProviderReply{200, R"({"candidates": [{"content": {"parts": [{"text": "ok"}]}}]})"};
    });
    auto [result, lines] = call("gemini", "gemini-pro");
    EXPECT_EQ(result, "ok");
    EXPECT_TRUE(lines.empty());
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Gemini carries the key in the query string instead of a header, so the recorded target
    // contains it verbatim.
    EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-pro:generateContent?key=" + KEY);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[0].body,
              R"({"contents":[{"parts":[{"text":"SYS\n\nUSER REQUEST:\nUSR"}]}]})");
}

TEST_F(ProvidersTest, RefusalsThatSendNothing) {
    struct Case {
        std::string provider;
        std::string key;
        std::string line;
    };
    // Providers are lower-cased after trimming, so whitespace alone gives an empty name; blank or
    // whitespace-only keys are refused before any connection.
    const Case cases[] = {
        {"OpenAI", KEY, "Unknown provider: openai"}, {"", KEY, "Unknown provider: "},
        {"   ", KEY, "Unknown provider: "},          {"groq", "   ", "Groq API key not set"},
        {"gemini", "", "Gemini API key not set"},
    };
    for (const auto& c : cases) {
        auto [result, lines] = call(c.provider, "m", c.key);
        EXPECT_FALSE(result) << c.provider;
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.provider;
    }
    // Across all five cases the fake recorded nothing, so every refusal happened before any
    // request was sent.
    EXPECT_TRUE(provider.requests().empty());
}

// One failure of a provider: what the fake answers (or that nothing listens) and what the
// client prints. A line ending in "*" is matched up to the star.
struct FailureCase {
    std::string name;
    std::string provider;
    std::optional<ProviderReply> reply; // nothing: no server at the address
    // The expected return: an empty string is a result and differs from nullopt.
    std::optional<std::string> result;
    std::vector<std::string> lines;
};

// For example, "Groq error: *" matches any line that starts with "Groq error: "; a pattern without
// a trailing star must match the whole line.
bool line_matches(const std::string& pattern, const std::string& line) {
    if (!pattern.empty() && pattern.back() == '*')
        return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return line == pattern;
}

TEST_F(ProvidersTest, FailuresGiveNoResultAndTheirConsoleLines) {
    // A held reply never arrives during the loop, so the client hits its one-second timeout;
    // release() at the end lets those connections answer and finish.
    const ProviderReply hold{200, "{}", true};
    // An error body that contains the key, to check that a printed response body shows "[hidden]"
    // in its place.
    const std::string echo_key = R"({"error": "bad key )" + KEY + R"("})";
    // Ollama's answer without a response member gives an empty string and no line, Groq and Gemini
    // answers missing choices, candidates or parts give nullopt silently, and a Gemini 201 is
    // printed as an error but its text is still returned.
    const std::vector<FailureCase> cases = {
        {"ollama refused", "ollama", std::nullopt, std::nullopt, {"Ollama not running at *"}},
        {"ollama 500",
         "ollama",
         ProviderReply{500, "{}"},
         std::nullopt,
         {"Ollama error: HTTP status 500"}},
        {"ollama not json",
         "ollama",
         ProviderReply{200, "<html>"},
         std::nullopt,
         {"Ollama error: *"}},
        {"ollama array",
         "ollama",
         ProviderReply{200, "[1]"},
         std::nullopt,
         {"Ollama error: the answer is not a JSON object"}},
        {"ollama no response", "ollama", ProviderReply{200, R"({"done": true})"}, "", {}},
        {"ollama silent", "ollama", hold, std::nullopt, {"Ollama error: *"}},
        {"groq 401", "groq", ProviderReply{401, echo_key}, std::nullopt, {"Groq HTTP error: 401"}},
        {"groq silent", "groq", hold, std::nullopt, {"Groq request timeout"}},
        {"groq refused", "groq", std::nullopt, std::nullopt, {"Groq error: *"}},
        {"groq not json", "groq", ProviderReply{200, "nope"}, std::nullopt, {"Groq error: *"}},
        {"groq empty choices", "groq", ProviderReply{200, R"({"choices": []})"}, std::nullopt, {}},
        {"groq no choices", "groq", ProviderReply{200, R"({"id": 1})"}, std::nullopt, {}},
        {"groq no content",
         "groq",
         ProviderReply{200, R"({"choices": [{"message": {}}]})"},
         std::nullopt,
         {"Groq error: *"}},
        {"gemini 403",
         "gemini",
         ProviderReply{403, echo_key},
         std::nullopt,
         {"Gemini HTTP Error 403", "Gemini Response Body: {\"error\": \"bad key [hidden]\"}"}},
        {"gemini no candidates",
         "gemini",
         ProviderReply{200, R"({"promptFeedback": {}})"},
         std::nullopt,
         {}},
        {"gemini no parts",
         "gemini",
         ProviderReply{200, R"({"candidates": [{"content": {}}]})"},
         std::nullopt,
         {}},
        {"gemini 201 goes on",
         "gemini",
         ProviderReply{201, R"({"candidates": [{"content": {"parts": [{"text": "t"}]}}]})"},
         "t",
         {"Gemini HTTP Error 201", "Gemini Response Body: *"}},
        {"gemini silent", "gemini", hold, std::nullopt, {"Gemini error: *"}},
        {"gemini refused", "gemini", std::nullopt, std::nullopt, {"Gemini error: *"}},
        {"gemini not json", "gemini", ProviderReply{200, "{"}, std::nullopt, {"Gemini error: *"}},
    };
    // Nothing listens here, so each case without a reply gets a refused connection.
    const int nobody = closed_port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.set_handler(
            [&c](const ProviderRequest&) { return c.reply.value_or(ProviderReply{}); });
        // Only cases with a reply reach the fake; the others target the closed port.
        Endpoints target = c.reply
                               ? endpoints()
                               : endpoints_at("http://127.0.0.1:" + std::to_string(nobody), nobody);
        ConsoleCapture console;
        const auto result = call_ai_service(c.provider, "m", KEY, "S", "U", target);
        const auto lines = console.lines();
        EXPECT_EQ(result, c.result);
        // ASSERT stops this case before c.lines is indexed when the counts differ, and prints
        // every captured line.
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(line_matches(c.lines[i], lines[i])) << lines[i];
            EXPECT_EQ(lines[i].find(KEY), std::string::npos) << lines[i];
        }
    }
    provider.release();
}

// read_ollama_host runs twice; only the second value's host and port may appear in the message, as
// host:port.
TEST(OllamaNotRunning, NamesTheConfiguredHostAndPort) {
    Endpoints endpoints;
    ai::read_ollama_host("127.0.0.1", endpoints);
    const int nobody = closed_port();
    ai::read_ollama_host("127.0.0.1:" + std::to_string(nobody), endpoints);
    endpoints.timeout = 1s;
    ConsoleCapture console;
    EXPECT_FALSE(ai::_call_ollama("phi3", "s", "u", endpoints));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Ollama not running at 127.0.0.1:" +
                                                        std::to_string(nobody)});
}

TEST(Endpoints, FromTheEnvironment) {
    // In a child, so that changing the environment races with no other thread.
    const int code = run_in_child([] {
        ::setenv("OLLAMA_HOST", "box:99", 1);
        ::setenv("FOLIO_GROQ_URL", "http://127.0.0.1:5000/", 1);
        ::unsetenv("FOLIO_GEMINI_URL");
        ::setenv("FOLIO_AI_TIMEOUT", " 3 ", 1);
        // The Groq URL loses its trailing slash, an unset Gemini URL falls back to its default,
        // and the timeout is read after trimming the spaces.
        Endpoints set = ai::endpoints_from_environment();
        if (set.ollama_url != "http://box:99" || set.groq_url != "http://127.0.0.1:5000" ||
            set.gemini_url != "https://generativelanguage.googleapis.com" ||
            set.timeout != std::chrono::seconds(3))
            return 1;
        ::unsetenv("OLLAMA_HOST");
        ::setenv("FOLIO_AI_TIMEOUT", "soon", 1);
        // Without OLLAMA_HOST the Ollama URL is the default loopback address and port; a timeout
        // that is not a number leaves timeout empty.
        Endpoints bad = ai::endpoints_from_environment();
        if (bad.ollama_url != "http://127.0.0.1:11434" || bad.timeout)
            return 2;
        ::unsetenv("FOLIO_AI_TIMEOUT");
        // Exit codes 1, 2 and 3 tell which check failed; an unset timeout must also leave timeout
        // empty.
        return ai::endpoints_from_environment().timeout ? 3 : 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(OllamaHost, ReadAsTheServerReadsIt) {
    struct Case {
        std::string value, host, port, url;
    };
    const Case cases[] = {
        {"", "127.0.0.1", "11434", "http://127.0.0.1:11434"},
        {"0.0.0.0", "0.0.0.0", "11434", "http://0.0.0.0:11434"},
        {"box:1234", "box", "1234", "http://box:1234"},
        {":5000", "127.0.0.1", "5000", "http://127.0.0.1:5000"},
        {" \"box:7\" ", "box", "7", "http://box:7"},
        {"http://box", "box", "80", "http://box:80"},
        {"https://box:99/prefix", "box", "99", "https://box:99/prefix"},
        {"[::1]:8080", "::1", "8080", "http://[::1]:8080"},
        {"::1", "::1", "11434", "http://[::1]:11434"},
        {"box:notaport", "box", "11434", "http://box:11434"},
    };
    for (const auto& c : cases) {
        Endpoints endpoints;
        ai::read_ollama_host(c.value, endpoints);
        EXPECT_EQ(endpoints.ollama_host, c.host) << c.value;
        EXPECT_EQ(endpoints.ollama_port, c.port) << c.value;
        EXPECT_EQ(endpoints.ollama_url, c.url) << c.value;
    }
}

} // namespace
} // namespace folio::test
