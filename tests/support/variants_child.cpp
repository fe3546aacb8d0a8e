// Makes the width variants of one picture in a process of its own, so that a test can learn the
// memory that the work took and nothing else: the kernel's peak resident size of this process
// (VmHWM), printed last as "peak_kib N". (wait4's figure would not do: a spawned child's counts
// start from its parent's peak.)
// Usage: variants_child <project folder> <picture path>. Exit status 0 when variants were made,
// 1 when none were (the console lines say why), 2 on wrong use.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "images/library.hpp"
#include "images/variants.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROJECT_FOLDER PICTURE\n", argv[0]);
        return 2;
    }
    if (!folio::images::start_image_library(argv[0])) {
        return 2;
    }
    const auto variants = folio::images::generate_responsive_variants(argv[2], argv[1]);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            std::cout << "peak_kib " << std::stol(line.substr(6)) << std::endl;
        }
    }
    return variants.empty() || variants.count(folio::images::FALLBACK_WIDTH) > 0 ? 1 : 0;
}
