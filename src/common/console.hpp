#pragma once

#include <string_view>

namespace folio {

// Writes `line` and a line feed to standard output as one unit and flushes it.
// Safe to call from any thread; lines from different threads never interleave.
void console_line(std::string_view line);

} // namespace folio
