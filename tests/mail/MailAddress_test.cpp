#include "mail/MailAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvane {
namespace {

TEST(AddressProblem, RefusesWhatCouldLeaveTheEnvelopePath) {
  struct Case {
    std::string Address;
    std::string Problem;  // empty: accepted; else a word of the problem
    std::string Mailbox;  // what goes between "<" and ">" when accepted
  };
  const Case cases[] = {
      {"ann@example.org", "", "ann@example.org"},
      {"Ann Lee <ann@example.org>", "", "ann@example.org"},
      {"\"Lee, Ann\" <ann@example.org>  ", "", "ann@example.org"},
      {"< ann@example.org >", "", "ann@example.org"},
      {"\"ann lee\"@example.org", "", "\"ann lee\"@example.org"},
      {"<\"ann \\\" lee\"@example.org>", "", "\"ann \\\" lee\"@example.org"},
      {"<>", "", ""},
      {"", "", ""},
      {"\xd0\xb0\xd0\xbd\xd1\x8f@example.org", "", "\xd0\xb0\xd0\xbd\xd1\x8f@example.org"},
      // "<" and ">" outside the one enclosing pair
      {"a@b> NOTIFY=SUCCESS ORCPT=rfc822;evil@x", "outside the one pair", ""},
      {"<a@b", "outside the one pair", ""},
      {"a@b>", "outside the one pair", ""},
      {">a@b<", "outside the one pair", ""},
      {"<a@b><c@d>", "outside the one pair", ""},
      {"<<a@b>>", "outside the one pair", ""},
      {"\"x<y\"@b", "outside the one pair", ""},
      // text after the pair
      {"<a@b> NOTIFY=NEVER", "text after", ""},
      {"Ann <a@b>x", "text after", ""},
      // blanks in the address itself
      {"a@b NOTIFY=NEVER", "blank outside", ""},
      {"Ann <a @b>", "blank outside", ""},
      {"\"ann lee\"@example.org SIZE=1", "blank outside", ""},
      {"\"unclosed @b", "blank outside", ""},
      // control bytes anywhere, the display name included
      {"a@b\r\nRSET", "control byte", ""},
      {"a@b\nRCPT TO:<e@x>", "control byte", ""},
      {std::string("a@b\0x", 5), "control byte", ""},
      {"An\x1bn <a@b>", "control byte", ""},
      {"a\x7f@b", "control byte", ""},
      {"a@b\t", "control byte", ""},
  };
  for (const Case& test : cases) {
    const std::string_view problem = AddressProblem(test.Address);
    if (test.Problem.empty()) {
      EXPECT_EQ(problem, "") << test.Address;
      EXPECT_EQ(EnvelopeAddress(test.Address), test.Mailbox) << test.Address;
    } else {
      EXPECT_NE(problem.find(test.Problem), std::string_view::npos)
          << test.Address << " -> " << problem;
    }
  }
}

// "bcc:" before a recipient, in any case and with blanks around, makes it blind; the order
// as written stays, and a "bcc:" with nothing after it is an empty piece.
TEST(CutRecipients, BccMarksABlindRecipient) {
  const std::vector<Recipient> recipients = CutRecipients(
      " ann@example.org, bcc:bob@example.org;BCC: Carl <carl@example.org> ; bcc:, "
      "\"bcc:x\" <dan@example.org>, eve@example.org");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"ann@example.org", false},
      {"bob@example.org", true},
      {"Carl <carl@example.org>", true},
      {"\"bcc:x\" <dan@example.org>", false},  // a display name, not the mark
      {"eve@example.org", false},
  };
  ASSERT_EQ(recipients.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recipients[i].Address.Text(), expected[i].first) << i;
    EXPECT_EQ(recipients[i].Blind, expected[i].second) << i;
  }
}

TEST(IsGreetingName, TakesDomainNamesAndAddressLiterals) {
  const std::string longLabels =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mail.example.org", true},
      {"localhost", true},
      {"a-1.b2.example", true},
      {"xn--bcher-kva.example", true},
      {"[127.0.0.1]", true},
      {"[IPv6:::1]", true},
      {"[ipv6:2001:db8::7]", true},
      {"[IPv6:::ffff:192.0.2.7]", true},
      {std::string(63, 'a') + ".example", true},
      {"", false},
      {"mail.example.org.", false},  // a final dot
      {".example.org", false},
      {"mail..example.org", false},
      {"-mail.example.org", false},
      {"mail-.example.org", false},
      {"my_pc.example.org", false},
      {"mail example.org", false},
      {"mail.example.org\r\nMAIL FROM:<x>", false},
      {"127.0.0.1", false},  // an address must be a literal
      {std::string(64, 'a') + ".example", false},
      {longLabels + std::string(57, 'd') + ".org", true},   // 253 bytes
      {longLabels + std::string(58, 'd') + ".org", false},  // 254 bytes
      {"[127.0.0.256]", false},
      {"[::1]", false},  // IPv6 needs its tag
      {"[IPv6:fe80::1%eth0]", false},
      {"[IPv6:1.2.3.4]", false},
      {"[127.0.0.1", false},
      {"[]", false},
  };
  for (const auto& [name, taken] : cases) {
    EXPECT_EQ(IsGreetingName(name), taken) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace dorvane
