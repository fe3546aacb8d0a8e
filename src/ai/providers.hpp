// Clients of the three AI providers: a local Ollama server, Groq and Gemini. Each sends one
// system prompt and one user prompt in a single blocking request and gives back the answer's
// text, or nothing. Nothing here throws: every failure prints one console line (never holding
// the API key) and gives nothing. No state is kept; any thread may call at any time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace folio::ai {

// Where the providers are reached, and how long to wait for them.
struct Endpoints {
    std::string ollama_host = "127.0.0.1"; // as printed in "Ollama not running at HOST:PORT"
    std::string ollama_port = "11434";
    std::string ollama_url = "http://127.0.0.1:11434"; // base: scheme, host, port, path prefix
    std::string groq_url = "https://api.groq.com";
    std::string gemini_url = "https://generativelanguage.googleapis.com";
    // Replaces the providers' own time-outs (120 s Ollama, 60 s the others) when set.
    std::optional<std::chrono::seconds> timeout;
};

// Endpoints from OLLAMA_HOST (read as Ollama reads it: "host", "host:port", ":port" or a URL
// with http or https), FOLIO_GROQ_URL and FOLIO_GEMINI_URL (base URLs; the fixed paths are
// appended) and FOLIO_AI_TIMEOUT (whole seconds above 0), each defaulting where unset.
Endpoints endpoints_from_environment();

// The Ollama address as the Ollama server reads OLLAMA_HOST from `value`.
void read_ollama_host(std::string value, Endpoints& endpoints);

// Normalises the arguments (model and key trimmed; provider trimmed and lower-cased) and calls
// the provider's client: "ollama", "groq" or "gemini". Another name prints
// "Unknown provider: NAME" and sends nothing. Gives the client's result.
std::optional<std::string> call_ai_service(const std::string& provider, const std::string& model,
                                           const std::string& api_key,
                                           const std::string& system_prompt,
                                           const std::string& user_prompt,
                                           const Endpoints& endpoints);

// POST /api/generate {model, system, prompt, stream: false}; the answer's `response` (empty
// when the answer has none).
std::optional<std::string> _call_ollama(const std::string& model, const std::string& system_prompt,
                                        const std::string& user_prompt, const Endpoints& endpoints);

// POST /openai/v1/chat/completions with a bearer key; the first choice's message content.
std::optional<std::string> _call_groq(const std::string& model, const std::string& api_key,
                                      const std::string& system_prompt,
                                      const std::string& user_prompt, const Endpoints& endpoints);

// POST /v1beta/models/MODEL:generateContent?key=KEY with both prompts in one text; the first
// candidate's first part's text.
std::optional<std::string> _call_gemini(const std::string& model, const std::string& api_key,
                                        const std::string& system_prompt,
                                        const std::string& user_prompt, const Endpoints& endpoints);

// `text` without blanks (space, tab, line ends, vertical tab, form feed) at both ends.
std::string trim(const std::string& text);

} // namespace folio::ai
