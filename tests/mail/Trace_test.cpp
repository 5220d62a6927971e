#include "mail/Trace.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvane {
namespace {

TEST(Trace, MasksControlBytesAndKeepsTheRest) {
  struct Case {
    std::string Text;
    std::string Shown;
  };
  const Case cases[] = {
      {"250 ok", "250 ok"},
      {"250 \x1b[2J\x1b]0;owned\x07", "250 ?[2J?]0;owned?"},
      {std::string("a\0b", 3), "a?b"},
      {"tab\tstays", "tab\tstays"},
      {"del\x7f", "del?"},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},  // UTF-8 text passes
      // C1 as stray bytes (CSI, OSC, ST) and UTF-8 encoded; continuation bytes of real
      // letters in the same range (the 9F of U+041F) stay.
      {"a\x9b"
       "2Jb\x9d"
       "0;x\x9c",
       "a?2Jb?0;x?"},
      {"\xc2\x9b"
       "31m\xc2\x80\xc2\x9f",
       "?31m??"},
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // U+00A0 and U+00A9 are printable
      // Bidirectional controls: U+202A to U+202E and U+2066 to U+2069, neighbours kept.
      {"txt.\xe2\x80\xae"
       "fdp",
       "txt.?fdp"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Broken or overlong UTF-8 is judged byte by byte: its C1-range bytes go.
      {"\xc0\x9b\xe2\x80", "\xc0?\xe2?"},
      {"\xed\xa0\x80", "\xed\xa0?"},  // an encoded surrogate is no character
      {"\xcf\xf0", "\xcf\xf0"},       // windows-1251 letters stay as they are
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Printable(test.Text), test.Shown) << test.Shown;
  }
}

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
