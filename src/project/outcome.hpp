// Failed outcomes as object results: the fields the operations have always answered with, and a
// stable code naming the cause, so that the editor can say it in its own words.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "common/coded_error.hpp"
#include "project/document.hpp"

namespace folio::project {

// {"success": false, "message": message, "code": code}.
inline Json refusal(std::string_view code, std::string message) {
    return {{"success", false}, {"message", std::move(message)}, {"code", code}};
}

// The code of a caught failure: a CodedError's own code, "write_failed" for a failed write or
// read of a file (std::system_error), else `fallback`.
inline std::string failure_code(const std::exception& e, std::string_view fallback) {
    if (const auto* coded = dynamic_cast<const CodedError*>(&e)) {
        return coded->code();
    }
    if (dynamic_cast<const std::system_error*>(&e) != nullptr) {
        return "write_failed";
    }
    return std::string(fallback);
}

} // namespace folio::project
