#include "common/atomic_write.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"
#include "theme/stylesheet.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace folio::theme {
namespace {

namespace fs = std::filesystem;

const fs::path NODE = "/usr/bin/node";

struct RunResult {
    int status;
    std::string output;
};

// Runs a shell command line, with its standard error joined to its output.
RunResult run(const std::string& command) {
    RunResult result{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The embedded script, as the site gets it.
class LightboxScript : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(NODE))
            FOLIO_SKIP_OR_FAIL("node is not installed");
        generate_js_file(dir.path());
    }
    test::TempDir dir;
    fs::path script = dir / "lightbox.js";
};

// Its behaviour in a browser: tests/browser/lightbox.test.js.
TEST_F(LightboxScript, IsValidJavaScript) {
    RunResult result = run(quoted(NODE) + " --check " + quoted(script));
    EXPECT_EQ(result.status, 0) << result.output;
}

} // namespace
} // namespace folio::theme
