// The console lines that a piece of code prints, caught from standard output.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace folio::test {

// Catches standard output from construction until lines() is called (once).
class ConsoleCapture {
  public:
    ConsoleCapture() { ::testing::internal::CaptureStdout(); }
    ~ConsoleCapture() {
        if (!taken_)
            ::testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> lines() {
        taken_ = true;
        std::istringstream text(::testing::internal::GetCapturedStdout());
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);)
            result.push_back(line);
        return result;
    }

  private:
    bool taken_ = false;
};

} // namespace folio::test
