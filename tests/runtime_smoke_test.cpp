/*
 * Checks that RealToText writes 1.5 without padding zeros.
 */
#include <gtest/gtest.h>

#include "runtime/TData.h"

namespace dorvane {
TEST(RuntimeSmoke, RealToText) { EXPECT_EQ(RealToText(1.5), "1.5"); }
}  // namespace dorvane
