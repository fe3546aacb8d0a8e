#pragma once

#include <stdexcept>
#include <string>

namespace folio {

// A failure that carries, beside its message, a stable lower_snake_case code naming its cause,
// so that whoever shows it (the editor, in the person's language) need not read the message.
// The bridge answers it with the code as the JSON-RPC error's `data.code`.
class CodedError : public std::runtime_error {
  public:
    CodedError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}

    const std::string& code() const noexcept { return code_; }

  private:
    std::string code_;
};

} // namespace folio
