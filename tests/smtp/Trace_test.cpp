#include "smtp/Trace.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(Trace, OneLinePerLineOfTextIndentedUnderTheFirst) {
  const SecretMasks masks;
  ::testing::internal::CaptureStderr();
  Trace(true, masks).Write("S: ", "250-a\r\n250-b\x1b\n250 c\r\n");
  Trace(false, masks).Write("S: ", "never shown");
  Trace(true, masks, "[2] ").Write("S: ", "250-a\r\n250 b\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dorvane: S: 250-a\n"
            "dorvane:    250-b?\n"
            "dorvane:    250 c\n"
            "dorvane: [2] S: 250-a\n"
            "dorvane: [2]    250 b\n");
}

// A trace and its copies mask what the run's masks hide, also what they learn after the
// trace was made; a secret is masked before its line is made printable, so that one
// holding a byte Printable would change is still found.
TEST(Trace, WritesThroughTheRunsMasks) {
  SecretMasks masks;
  const Trace trace(true, masks);
  const Trace copy = trace;
  masks.Hide("Pw0rd-\x01XyZ");
  ::testing::internal::CaptureStderr();
  copy.Write("S: ", "535 wrong password Pw0rd-\x01XyZ\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dorvane: S: 535 wrong password ****\n");
}

}  // namespace
}  // namespace dorvane
