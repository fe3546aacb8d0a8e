#include "project/document_file.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "common/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace folio::project {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SetAside, NeverReplacesAnEarlierOne) {
    test::TempDir dir;
    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    const fs::path file = dir / "projekt.json";
    const std::string name = "projekt.json.unreadable-20250102-030405";

    write_text(file, "first");
    EXPECT_EQ(set_aside_unreadable(file, when), dir / name);
    write_text(file, "second");
    fs::create_directories(dir / (name + "-2"));
    EXPECT_EQ(set_aside_unreadable(file, when), dir / (name + "-3"));

    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(dir / name), "first");
    EXPECT_TRUE(fs::is_empty(dir / (name + "-2")));
    EXPECT_EQ(read_file(dir / (name + "-3")), "second");
    EXPECT_EQ(set_aside_unreadable(file, when), std::nullopt);
}

} // namespace
} // namespace folio::project
