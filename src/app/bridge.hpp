#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "project/document.hpp"

namespace folio::app {

using project::Json;

// One positional parameter of an operation; a parameter with a default may be left out.
struct Param {
    std::string name;
    std::optional<Json> default_value = std::nullopt;
};

// An operation's body: every parameter present (defaults filled in), in declared order.
using Handler = std::function<Json(const std::vector<Json>& args)>;

// Gives an operation's answer once, from any thread, whenever it is ready: its result, or the
// failure that ends it, answered as an error like an exception thrown by an operation.
class Respond {
  public:
    using Result = std::function<void(Json result)>;
    using Failure = std::function<void(std::exception_ptr error)>;

    // A notification, as Bridge::notification's text, for the calling page alone.
    using Note = std::function<void(std::string text)>;

    Respond() = default;
    // Results only: a failure is then given to `result` as {"error": its message}.
    template <class F>
    requires std::is_invocable_v<F&, Json> Respond(F result) : result_(std::move(result)) {}
    Respond(Result result, Failure failure, Note note = {})
        : result_(std::move(result)), failure_(std::move(failure)), note_(std::move(note)) {}

    void operator()(Json result) const { result_(std::move(result)); }
    void fail(std::exception_ptr error) const;
    // Sends the notification `method` with `params` as its one parameter (as the back end's
    // notifications to every page are) to the calling page only, before the answer; dropped once
    // the call has answered, or when the call has no page to send it to.
    void notify(std::string_view method, Json params) const;

  private:
    Result result_;
    Failure failure_;
    Note note_;
};

// The body of an operation that may answer after it returns (a long run on a thread of its own):
// it calls `respond` exactly once, at once or later. Throwing before that answers with an error.
using DeferredHandler = std::function<void(const std::vector<Json>& args, Respond respond)>;

// Sends a finished answer text to the page that made the call. Any thread.
using Reply = std::function<void(std::string answer)>;

// JSON-RPC 2.0 over text messages: the table of named operations and the dispatch of one
// message to them. Knows nothing of the transport.
class Bridge {
  public:
    // Registers `name`; a later registration of the same name replaces the earlier one.
    void add(std::string name, std::vector<Param> params, Handler handler);

    // Registers `name` as an operation that may answer later (DeferredHandler).
    void add_deferred(std::string name, std::vector<Param> params, DeferredHandler handler);

    // The registered names, in registration order.
    std::vector<std::string> names() const;

    // Handles one message and returns the answer to send back; nothing for a notification.
    // Never throws: failures of the operation become JSON-RPC errors. A deferred operation that
    // has not answered by the time it returns answers later through `reply` (dropped when
    // `reply` is empty or the call was a notification).
    std::optional<std::string> handle(std::string_view message, Reply reply = {});

    // The text of a notification (a call without id) from the back end to the page.
    static std::string notification(std::string_view method, Json params);

  private:
    struct Operation {
        std::string name;
        std::vector<Param> params;
        Handler handler;
        DeferredHandler deferred;
    };
    std::optional<std::string> call_deferred(const Operation& operation,
                                             const std::vector<Json>& args, const Json& id,
                                             bool has_id, Reply reply);

    std::vector<Operation> operations_;
};

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int OPERATION_FAILED = -32000;

} // namespace folio::app
