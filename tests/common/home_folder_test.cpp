#include "common/home_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "support/child.hpp"
#include "support/skip.hpp"
#include "support/temp_dir.hpp"

namespace folio {
namespace {

namespace fs = std::filesystem;

TEST(HomeFolder, HomeWinsOverTheFallbackWhenSetAndNotEmpty) {
    // Children, so that the test's own environment stays as it was.
    const int code = test::run_in_child([] {
        ::setenv("HOME", "/home/someone", 1);
        for (const auto fallback : {HomeFallback::root_folder, HomeFallback::current_folder}) {
            if (home_folder(fallback) != "/home/someone") {
                return 1;
            }
        }
        // An empty HOME names no folder: the password database answers instead.
        ::setenv("HOME", "", 1);
        const passwd* entry = ::getpwuid(::getuid());
        if (entry != nullptr && home_folder(HomeFallback::root_folder) != entry->pw_dir) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// Without HOME and without an entry in the password database the two fallbacks part: the root
// folder for the program's own folders, the working folder for the AI settings.
TEST(HomeFolder, WithoutHomeOrPasswordEntryEachFallbackGivesItsOwnFolder) {
    if (::geteuid() != 0) {
        FOLIO_SKIP_OR_FAIL("needs root to become a user the password database does not know");
    }
    uid_t stranger = 54'321;
    while (::getpwuid(stranger) != nullptr) {
        ++stranger;
    }
    test::TempDir dir;
    const std::string working = fs::canonical(dir.path()).string();
    const int code = test::run_in_child([&] {
        if (::chdir(working.c_str()) != 0 || ::setuid(stranger) != 0) {
            return 10;
        }
        ::unsetenv("HOME");
        if (home_folder(HomeFallback::root_folder) != "/") {
            return 1;
        }
        if (home_folder(HomeFallback::current_folder) != working) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "10: the child could not become the stranger; 1, 2: the fallback";
}

} // namespace
} // namespace folio
