/*
 * Checks the parts of an SMTP login that need no connection. The server's extension lines give the
 * mechanisms on offer, a choice is made from these and the configured one, and the first response
 * or the meaning of a LOGIN prompt follows from there. No AUTH line at all and an AUTH line
 * without mechanisms stay distinct results when read, though neither leads to a login unless a
 * mechanism is forced.
 */
#include "smtp/SmtpAuth.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace dorvane {
namespace {

using Offered = std::optional<std::vector<Bytes>>;

TEST(SmtpAuth, ReadsTheAuthLineOfTheExtensions) {
  struct Case {
    std::vector<Bytes> Extensions;
    Offered Expected;
  };
  // Names come back in upper case and in the server's order, with repeated blanks skipped.
  // "AUTH=LOGIN" is read like "AUTH LOGIN", but the keyword must end there, so "AUTHENTICATE
  // LOGIN" does not count.
  const std::vector<Case> cases = {
      {{"PIPELINING", "AUTH LOGIN PLAIN", "8BITMIME"}, std::vector<Bytes>{"LOGIN", "PLAIN"}},
      {{"auth plain  xoauth2"}, std::vector<Bytes>{"PLAIN", "XOAUTH2"}},
      {{"AUTH=LOGIN"}, std::vector<Bytes>{"LOGIN"}},
      {{"AUTH"}, std::vector<Bytes>{}},
      {{"SIZE 100", "STARTTLS"}, std::nullopt},
      {{"AUTHENTICATE LOGIN"}, std::nullopt},  // another keyword that starts alike
      {{}, std::nullopt},
  };
  for (const Case& test : cases) {
    // The first extension labels a failure; the check for an empty list is needed because one case
    // has none.
    EXPECT_EQ(OfferedMechanisms(test.Extensions), test.Expected)
        << (test.Extensions.empty() ? "" : test.Extensions[0]);
  }
}

TEST(SmtpAuth, ChoosesLoginThenPlainUnlessForced) {
  struct Case {
    AuthMechanism Forced;
    Offered Server;
    std::optional<AuthMechanism> Expected;
  };
  const AuthMechanism kAny = AuthMechanism::kFromServer;
  // Without a forced mechanism LOGIN wins over PLAIN whatever order the server lists them in, and
  // XOAUTH2 is not picked even when it is the only offer. A forced mechanism is returned as it is,
  // even if the server offers others or nothing.
  const std::vector<Case> cases = {
      {kAny, std::nullopt, std::nullopt},  // no AUTH line: no login offered
      {kAny, std::vector<Bytes>{"PLAIN", "LOGIN"}, AuthMechanism::kLogin},
      {kAny, std::vector<Bytes>{"CRAM-MD5", "PLAIN"}, AuthMechanism::kPlain},
      {kAny, std::vector<Bytes>{"XOAUTH2"}, std::nullopt},
      {kAny, std::vector<Bytes>{}, std::nullopt},
      {AuthMechanism::kXoauth2, std::vector<Bytes>{"LOGIN"}, AuthMechanism::kXoauth2},
      {AuthMechanism::kPlain, std::nullopt, AuthMechanism::kPlain},
      {AuthMechanism::kLogin, std::vector<Bytes>{"PLAIN"}, AuthMechanism::kLogin},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ChooseMechanism(test.Forced, test.Server), test.Expected);
  }
}

// Both results are compared in base64, the form in which they go on the wire.
TEST(SmtpAuth, InitialResponses) {
  // The example of RFC 4616, and the one providers publish for XOAUTH2.
  EXPECT_EQ(PlainInitialResponse("tim", "tanstaaftanstaaf"), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
  EXPECT_EQ(Xoauth2InitialResponse("someuser@example.com",
                                   "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
            "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNr"
            "QmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
}

TEST(SmtpAuth, ReadsWhatALoginPromptAsksFor) {
  struct Case {
    const char* Reply;
    LoginPrompt Prompt;
  };
  // The text behind the code is decoded from base64 before it is matched, ignoring case; the colon
  // and the line end may be missing. "Login:" asks for the user name. An empty or undecodable
  // prompt gives kUnknown, even when its raw text reads "Password:".
  const std::vector<Case> cases = {
      {"334 VXNlcm5hbWU6\r\n", LoginPrompt::kUsername},  // Username:
      {"334 VXNlciBOYW1l\r\n", LoginPrompt::kUsername},  // User Name
      {"334 TG9naW46", LoginPrompt::kUsername},          // Login:
      {"334 UGFzc3dvcmQ6\r\n", LoginPrompt::kPassword},  // Password:
      {"334 cGFzc3dvcmQ=", LoginPrompt::kPassword},      // password
      {"334 R28gb24=", LoginPrompt::kUnknown},           // Go on
      {"334 ", LoginPrompt::kUnknown},
      {"334", LoginPrompt::kUnknown},
      {"334 Password:", LoginPrompt::kUnknown},  // not base64: nothing is read into it
  };
  for (const Case& test : cases) {
    EXPECT_EQ(PromptOf(test.Reply), test.Prompt) << test.Reply;
  }
}

}  // namespace
}  // namespace dorvane
