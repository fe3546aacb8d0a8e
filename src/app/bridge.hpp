#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// JSON-RPC 2.0 over text messages: the table of named operations and the dispatch of one
// message to them. Knows nothing of the transport.
class Bridge {
  public:
    // Registers `name`; a later registration of the same name replaces the earlier one.
    void add(std::string name, std::vector<Param> params, Handler handler);

    // The registered names, in registration order.
    std::vector<std::string> names() const;

    // Handles one message and returns the answer to send back; nothing for a notification.
    // Never throws: failures of the operation become JSON-RPC errors.
    std::optional<std::string> handle(std::string_view message);

    // The text of a notification (a call without id) from the back end to the page.
    static std::string notification(std::string_view method, Json params);

  private:
    struct Operation {
        std::string name;
        std::vector<Param> params;
        Handler handler;
    };
    std::vector<Operation> operations_;
};

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int OPERATION_FAILED = -32000;

} // namespace folio::app
