#include "mail/MailAddress.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace dorvane
