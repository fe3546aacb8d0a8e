#include "app/bridge.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include "common/coded_error.hpp"
#include "project/json_io.hpp"

namespace folio::app {

namespace {

// Answers carry whatever the operations return; text that is not valid UTF-8 (a file name,
// say) must not make the answer itself fail.
std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `outcome` is the stable code of a CodedError, given to the page as `data.code`.
std::string error_answer(const Json& id, int code, const std::string& message,
                         const std::string& outcome = {}) {
    Json error = {{"code", code}, {"message", message}};
    if (!outcome.empty()) {
        error["data"] = {{"code", outcome}};
    }
    Json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
    return to_text(answer);
}

// An operation's failure: its message, and its code when it has one.
struct Failure {
    std::string message;
    std::string code;
};

// Runs `body`, turning what it throws into a Failure; nothing when it returns.
template <typename Body> std::optional<Failure> failure_of(Body&& body, const std::string& name) {
    try {
        body();
    } catch (const CodedError& e) {
        return Failure{e.what(), e.code()};
    } catch (const std::exception& e) {
        return Failure{e.what(), {}};
    } catch (...) {
        return Failure{name + " failed", {}};
    }
    return std::nullopt;
}

bool valid_id(const Json& id) {
    return id.is_string() || id.is_number() || id.is_null();
}

std::string result_answer(const Json& id, const Json& result) {
    // Written around the result rather than built as one value: the result can be the whole
    // document, and an initializer list would copy it.
    return R"({"jsonrpc":"2.0","id":)" + to_text(id) + R"(,"result":)" + to_text(result) + "}";
}

// One call of a deferred operation: its result comes either while the handler still runs (then
// it is the immediate answer) or afterwards, from any thread (then it goes out through `reply`).
struct PendingCall {
    std::mutex mutex;
    bool in_handler = true;
    bool answered = false;
    std::optional<std::string> early; // the answer given while the handler ran
    std::vector<std::string> notes;   // notifications for the caller given while it ran
    Json id;
    bool has_id = false;
    Reply reply;
};

} // namespace

void Respond::fail(std::exception_ptr error) const {
    if (failure_) {
        failure_(std::move(error));
        return;
    }
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        result_(Json{{"error", e.what()}});
    } catch (...) {
        result_(Json{{"error", "failed"}});
    }
}

void Respond::notify(std::string_view method, Json params) const {
    if (note_) {
        note_(Bridge::notification(method, Json::array({std::move(params)})));
    }
}

void Bridge::add(std::string name, std::vector<Param> params, Handler handler) {
    for (auto& op : operations_) {
        if (op.name == name) {
            op.params = std::move(params);
            op.handler = std::move(handler);
            op.deferred = nullptr;
            return;
        }
    }
    operations_.push_back({std::move(name), std::move(params), std::move(handler), nullptr});
}

void Bridge::add_deferred(std::string name, std::vector<Param> params, DeferredHandler handler) {
    add(name, std::move(params), nullptr);
    for (auto& op : operations_) {
        if (op.name == name) {
            op.deferred = std::move(handler);
        }
    }
}

std::vector<std::string> Bridge::names() const {
    std::vector<std::string> result;
    for (const auto& op : operations_) {
        result.push_back(op.name);
    }
    return result;
}

std::string Bridge::notification(std::string_view method, Json params) {
    Json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    return to_text(message);
}

std::optional<std::string> Bridge::handle(std::string_view message, Reply reply) {
    Json request;
    try {
        request = project::parse_json(message);
    } catch (const std::exception& e) {
        return error_answer(nullptr, PARSE_ERROR, std::string("Parse error: ") + e.what());
    }

    if (!request.is_object()) {
        return error_answer(nullptr, INVALID_REQUEST, "Invalid Request: not a JSON-RPC request");
    }
    const auto id_it = request.find("id");
    const bool has_id = id_it != request.end();
    if (has_id && !valid_id(*id_it)) {
        return error_answer(nullptr, INVALID_REQUEST, "Invalid Request: bad id");
    }
    const Json id = has_id ? *id_it : Json(nullptr);
    const auto version = request.find("jsonrpc");
    const auto method = request.find("method");
    if (version == request.end() || *version != "2.0" || method == request.end() ||
        !method->is_string()) {
        return error_answer(id, INVALID_REQUEST,
                            "Invalid Request: needs \"jsonrpc\": \"2.0\" and a method name");
    }

    // From here on a call without an id is a notification: it gets no answer, not even an error.
    auto answer_error = [&](int code, const std::string& text) -> std::optional<std::string> {
        if (!has_id) {
            return std::nullopt;
        }
        return error_answer(id, code, text);
    };

    const auto name = method->get<std::string>();
    const Operation* operation = nullptr;
    for (const auto& op : operations_) {
        if (op.name == name) {
            operation = &op;
            break;
        }
    }
    if (operation == nullptr) {
        return answer_error(METHOD_NOT_FOUND, "Method not found: " + name);
    }

    std::vector<Json> args;
    if (const auto params = request.find("params"); params != request.end()) {
        if (!params->is_array()) {
            return answer_error(INVALID_PARAMS,
                                "Invalid params: " + name + " takes its arguments as an array");
        }
        args.assign(params->begin(), params->end());
    }
    if (args.size() > operation->params.size()) {
        return answer_error(INVALID_PARAMS, "Invalid params: " + name + " takes at most " +
                                                std::to_string(operation->params.size()) +
                                                " argument(s), got " + std::to_string(args.size()));
    }
    for (std::size_t i = args.size(); i < operation->params.size(); ++i) {
        const auto& param = operation->params[i];
        if (!param.default_value) {
            return answer_error(INVALID_PARAMS, "Invalid params: " + name +
                                                    " needs the argument '" + param.name + "'");
        }
        args.push_back(*param.default_value);
    }

    if (operation->deferred) {
        return call_deferred(*operation, args, id, has_id, std::move(reply));
    }
    Json result;
    if (const auto failure = failure_of([&] { result = operation->handler(args); }, name)) {
        if (!has_id) {
            return std::nullopt;
        }
        return error_answer(id, OPERATION_FAILED, failure->message, failure->code);
    }
    if (!has_id) {
        return std::nullopt;
    }
    return result_answer(id, result);
}

std::optional<std::string> Bridge::call_deferred(const Operation& operation,
                                                 const std::vector<Json>& args, const Json& id,
                                                 bool has_id, Reply reply) {
    auto call = std::make_shared<PendingCall>();
    call->id = id;
    call->has_id = has_id;
    call->reply = std::move(reply);
    // Either answer is text when it is given: the first one given goes out.
    const auto give = [call](std::string answer) {
        std::lock_guard lock(call->mutex);
        if (call->answered) {
            return;
        }
        call->answered = true;
        if (call->in_handler) {
            call->early = std::move(answer);
        } else if (call->has_id && call->reply) {
            call->reply(std::move(answer));
        }
    };
    // A note before the answer; kept while the handler runs, since its answer may be the one
    // handle() returns.
    const auto note = [call](std::string text) {
        std::lock_guard lock(call->mutex);
        if (call->answered || !call->has_id || !call->reply) {
            return;
        }
        if (call->in_handler) {
            call->notes.push_back(std::move(text));
        } else {
            call->reply(std::move(text));
        }
    };
    Respond respond(
        [call, give](Json result) { give(result_answer(call->id, result)); },
        [call, give, name = operation.name](std::exception_ptr error) {
            const auto failure =
                failure_of([&] { std::rethrow_exception(std::move(error)); }, name);
            give(error_answer(call->id, OPERATION_FAILED, failure->message, failure->code));
        },
        note);
    const auto failure = failure_of([&] { operation.deferred(args, respond); }, operation.name);
    std::lock_guard lock(call->mutex);
    call->in_handler = false;
    if (!has_id) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(call->early);
    if (!answer && !call->answered && failure) {
        call->answered = true; // a respond after the throw is dropped
        answer = error_answer(id, OPERATION_FAILED, failure->message, failure->code);
    }
    if (call->notes.empty()) {
        return answer;
    }
    // The notes go first: everything then goes out through `reply`, which keeps its order.
    for (auto& text : call->notes) {
        call->reply(std::move(text));
    }
    call->notes.clear();
    if (answer) {
        call->reply(std::move(*answer));
    }
    return std::nullopt;
}

} // namespace folio::app
