#include "mail/Trace.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(Trace, OneLinePerLineOfTextIndentedUnderTheFirst) {
  ::testing::internal::CaptureStderr();
  Trace(true).Write("S: ", "250-a\r\n250-b\x1b\n250 c\r\n");
  Trace(false).Write("S: ", "never shown");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dorvane: S: 250-a\n"
            "dorvane:    250-b?\n"
            "dorvane:    250 c\n");
}

}  // namespace
}  // namespace dorvane
