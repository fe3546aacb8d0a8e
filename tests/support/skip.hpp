#pragma once

#include <cstdlib>
#include <string_view>

namespace folio::test {

// True when the tests run under continuous integration (the variable CI is set and not "0" or
// "false"). A test that needs a facility of the machine (a mount, a program) may skip without
// it on a developer's machine, but must fail in CI: the set-up there provides everything, and a
// silently skipped fault-injection test would let CI pass without ever running it.
inline bool skipping_forbidden() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) {
        return false;
    }
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

} // namespace folio::test

// Skips the current test with `message`, or fails it when skipping is forbidden (in CI).
#define FOLIO_SKIP_OR_FAIL(message)                                                                \
    do {                                                                                           \
        if (::folio::test::skipping_forbidden()) {                                                 \
            FAIL() << "cannot run here (CI forbids skipping): " << message;                        \
        }                                                                                          \
        GTEST_SKIP() << message;                                                                   \
    } while (false)
