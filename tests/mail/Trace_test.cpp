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

}  // namespace
}  // namespace dorvane
