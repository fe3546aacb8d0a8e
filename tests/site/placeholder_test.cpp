/*
 * Compiles site/sitemap.hpp into a test that passes without checking anything.
 */
#include <gtest/gtest.h>

#include "site/sitemap.hpp"

TEST(SiteLibrary, Links) { SUCCEED(); }
