/*
 * Covers the parameters of the SMTP envelope in both directions: the size limit read from a
 * server's SIZE extension, and the text added to the MAIL and RCPT commands. One MailParameters
 * value feeds both formatters, and each writes only what belongs to its own command. An envelope
 * id is first cut from the message id to a length that still fits once it is encoded as xtext.
 */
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
  // No limit and an unusable figure give the same empty result, so callers cannot tell "0" from
  // "25M". The largest 64-bit value still counts; one more is dropped rather than wrapped round to
  // 0.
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
  MailParameters parameters;
  EXPECT_EQ(FormatMailParameters(parameters), "");
  EXPECT_EQ(FormatRcptParameters(parameters), "");
  // A size of zero is declared too: whether Size is set decides, not its value.
  parameters.Size = 0;
  EXPECT_EQ(FormatMailParameters(parameters), " SIZE=0");
  parameters.Size = 1234;
  parameters.EightBitBody = parameters.SmtpUtf8 = true;
  EXPECT_EQ(FormatMailParameters(parameters), " SIZE=1234 BODY=8BITMIME SMTPUTF8");
  parameters.Size.reset();
  parameters.EightBitBody = false;
  EXPECT_EQ(FormatMailParameters(parameters), " SMTPUTF8");

  // Delivery notices: RET and ENVID (as xtext) on MAIL, NOTIFY on RCPT only.
  parameters.SmtpUtf8 = false;
  // The "+", "=" and blank must come out as +2B, +3D and +20, since a raw blank would end the
  // parameter.
  parameters.EnvelopeId = "a+b=c d@x";
  parameters.Notify = "SUCCESS,DELAY";
  EXPECT_EQ(FormatMailParameters(parameters), " ENVID=a+2Bb+3Dc+20d@x");
  EXPECT_EQ(FormatRcptParameters(parameters), " NOTIFY=SUCCESS,DELAY");
  parameters.Size = 99;
  parameters.Return = "HDRS";
  EXPECT_EQ(FormatMailParameters(parameters), " SIZE=99 RET=HDRS ENVID=a+2Bb+3Dc+20d@x");
}

TEST(MailParameters, XtextKeepsOnlyGraphicAsciiOtherThanPlusAndEquals) {
  EXPECT_EQ(Xtext("<17f.42.0a1b@example.org>"), "<17f.42.0a1b@example.org>");
  EXPECT_EQ(Xtext("!~"), "!~");
  EXPECT_EQ(Xtext("+="), "+2B+3D");
  // The explicit length of 8 keeps the closing NUL in the string; without it the text would end
  // before that byte.
  EXPECT_EQ(Xtext(std::string("a b\t\r\n\x7f\0", 8)), "a+20b+09+0D+0A+7F+00");
  EXPECT_EQ(Xtext("\xc3\xa9"), "+C3+A9");
}

// The envelope id stays within the 100 characters ENVID may have, the unique part kept.
TEST(MailParameters, EnvelopeIdIsTheMessageIdWithinTheLimit) {
  EXPECT_EQ(EnvelopeIdOf("<17f.42.0a1b@example.org>"), "17f.42.0a1b@example.org");
  const std::string longDomain = std::string(60, 'd') + "." + std::string(60, 'e') + ".org";
  // The domain alone has 125 characters, so it is dropped whole, with its "@".
  EXPECT_EQ(EnvelopeIdOf("<17f.42.0a1b@" + longDomain + ">"), "17f.42.0a1b");
  // The limit applies to the encoded form: each "+" takes three characters, so 33 of them make 99
  // and a 34th would make 102.
  EXPECT_EQ(EnvelopeIdOf("<" + std::string(150, '+') + ">"), std::string(33, '+'));
}

}  // namespace
}  // namespace dorvane
