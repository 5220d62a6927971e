/*
 * Checks that a boundary is a fixed prefix followed by the number in plain decimal.
 */
#include <gtest/gtest.h>

#include "mime/MimeComposer.h"

namespace dorvane {
namespace {

TEST(BoundaryFor, IsTheFixedPrefixAndTheNumber) {
  EXPECT_EQ(BoundaryFor(0), "QUORV_0");
  EXPECT_EQ(BoundaryFor(40213), "QUORV_40213");
  EXPECT_EQ(BoundaryFor(65535), "QUORV_65535");
}

}  // namespace
}  // namespace dorvane
