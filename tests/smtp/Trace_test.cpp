#include "smtp/Trace.h"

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

// What one trace is told to hide, its copies hide too, at every occurrence; a secret
// inside a longer one leaves nothing of the longer one shown.
TEST(Trace, HidesEverySecretInWhatItAndItsCopiesShow) {
  Trace trace(true);
  const Trace copy = trace;
  trace.Hide("Pw0rd");
  trace.Hide("AHVzZXIAUHcw");
  trace.Hide("Pw0rd-XyZ");
  trace.Hide("");
  EXPECT_EQ(copy.Masked("535 Pw0rd and Pw0rd-XyZ, 'AHVzZXIAUHcw'"), "535 **** and ****, '****'");
  EXPECT_EQ(copy.Masked("nothing secret"), "nothing secret");
  ::testing::internal::CaptureStderr();
  copy.Write("S: ", "535 wrong password Pw0rd\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dorvane: S: 535 wrong password ****\n");
  trace.ForgetSecrets();  // wiped once the login is over
  EXPECT_EQ(copy.Masked("Pw0rd"), "Pw0rd");
}

}  // namespace
}  // namespace dorvane
