// Rendering blocks and pages in tests: a site context over a project folder, and console lines
// kept out of the test's output.
#pragma once

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "images/srcset.hpp"
#include "project/document.hpp"
#include "render/context.hpp"

namespace folio::test {

inline project::Json parse(const char* text) {
    return project::Json::parse(text);
}

// What `fn` returns, the console lines it prints swallowed.
template <typename Fn> auto quiet(Fn fn) {
    struct Capture {
        Capture() { testing::internal::CaptureStdout(); }
        ~Capture() { testing::internal::GetCapturedStdout(); }
    } capture;
    return fn();
}

// The context of a site page of the project folder `root` (empty: none open): pictures' variants
// made when they are asked for, the page's own image priorities.
struct SiteRender {
    explicit SiteRender(std::filesystem::path root) : pictures(std::move(root)) {}
    render::VariantsOnDemand pictures;
    images::ImagePriority priority;
    render::RenderContext ctx{pictures, priority};
};

} // namespace folio::test
