#include "common/atomic_write.hpp"

#include <gtest/gtest.h>
