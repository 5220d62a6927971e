#include "smtp/MailParameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dorvane {
namespace {

TEST(MailParameters, SizeLimitIsAFigureAboveZeroOrNone) {
  struct Case {
    std::string Parameters;
    std::optional<std::uint64_t> Limit;
  };
  const std::vector<Case> cases = {
      {"10485760", 10485760},
      {"  52428800 ", 52428800},
      {"18446744073709551615", 18446744073709551615ull},
      {"", std::nullopt},                      // SIZE alone: no limit given
      {"0", std::nullopt},                     // no fixed limit
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"25M", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(SizeLimitOf(test.Parameters), test.Limit) << '"' << test.Parameters << '"';
  }
}

TEST(MailParameters, DeclaredInAFixedOrderEachWithItsBlank) {
  EXPECT_EQ(FormatMailParameters({}), "");
  EXPECT_EQ(FormatMailParameters({0, false, false}), " SIZE=0");
  EXPECT_EQ(FormatMailParameters({1234, true, true}), " SIZE=1234 BODY=8BITMIME SMTPUTF8");
  EXPECT_EQ(FormatMailParameters({std::nullopt, false, true}), " SMTPUTF8");
}

}  // namespace
}  // namespace dorvane
