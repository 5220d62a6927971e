// The intake of the main scheme: from the command-line parameters to the ten fields and
// the attachment list, as the mailer and the message boxes read them.

#include <gtest/gtest.h>

#include "support/SchemeRunner.h"

namespace dorvane::testing {
namespace {

using TFields = std::array<Bytes, 9>;
using TNames = std::vector<Bytes>;

// One mail string and what must be stored from it. The "#"-separated string has ten fields, but
// they are checked in two forms: nine as plain text, the tenth already cut into names.
struct TIntakeCase {
  const char* Name;
  std::vector<Bytes> Params;
  // The first nine fields only. The tenth shows up solely through Attachments, so a slip of one
  // "#" moves text from one member to the other.
  TFields Fields;
  // Stays empty when the string has no tenth field. A tenth field that is there but empty gives
  // one empty name instead, as EmptyFieldGivesOneEmptyName expects.
  TNames Attachments;
};

// Test names show the case's name, not its bytes.
void PrintTo(const TIntakeCase& c, std::ostream* out) { *out << c.Name; }

class MainSchemeIntakeTest : public ::testing::TestWithParam<TIntakeCase> {};

// Besides the stored values, this asks that the mailer was reached and no usage line written, so a
// string refused by mistake fails here even if its fields were stored correctly.
TEST_P(MainSchemeIntakeTest, StoresEveryFieldAsTyped) {
  const TIntakeCase& c = GetParam();
  const TStoredMail stored = RunIntake(c.Params);
  // The index in a failure message counts from zero: "field 3" is the fourth field, "Monthly
  // report" in WorkedExample.
  for (std::size_t i = 0; i < c.Fields.size(); ++i) {
    EXPECT_EQ(stored.Fields[i], c.Fields[i]) << "field " << i;
  }
  EXPECT_EQ(stored.Attachments, c.Attachments);
  EXPECT_TRUE(stored.MailerReached);
  EXPECT_EQ(stored.UsageLine, "");
}

// The parameters are joined with one blank each before the string is cut at "#", so "Monthly" and
// "report#Figures" give the field "Monthly report". In WorkedExample the tenth field is "
// report.txt * 0042*": its outer blanks go first, then the cut at "*" leaves "report.txt ", "
// 0042" and "". The other nine fields keep their outer blanks. A backslash is dropped only before
// "#"; file paths keep theirs.
const TIntakeCase kCases[] = {
    {"WorkedExample",
     {"mailhost#sender#rcpt1,rcpt2#Monthly", "report#Figures", "attached.###Sending", "failed#Mail",
      "sent#", "report.txt", "*", "0042*"},
     {"mailhost", "sender", "rcpt1,rcpt2", "Monthly report", "Figures attached.", "", "",
      "Sending failed", "Mail sent"},
     {"report.txt ", " 0042", ""}},
    {"WorkedExampleAsOneQuotedParameter",
     {"mailhost#sender#rcpt1,rcpt2#Monthly report#Figures attached.###Sending failed#Mail sent# "
      "report.txt * 0042*"},
     {"mailhost", "sender", "rcpt1,rcpt2", "Monthly report", "Figures attached.", "", "",
      "Sending failed", "Mail sent"},
     {"report.txt ", " 0042", ""}},
    {"NineFieldsLeaveTheListEmptyAndNoTrailingBlank",
     {"mailhost#sender#rcpt1#Hello#Body###Not", "sent#Sent"},
     {"mailhost", "sender", "rcpt1", "Hello", "Body", "", "", "Not sent", "Sent"},
     {}},
    {"NoParameters", {}, {"", "", "", "", "", "", "", "", ""}, {}},
    {"ThreeFields", {"a#b#c"}, {"a", "b", "c", "", "", "", "", "", ""}, {}},
    {"EscapedHashStaysInItsField",
     {R"(h#f#t#Invoice \#123#Please pay.#me#s3cret#Sending failed#Mail sent)"},
     {"h", "f", "t", "Invoice #123", "Please pay.", "me", "s3cret", "Sending failed", "Mail sent"},
     {}},
    {"EscapesAcrossParametersAndInFileNames",
     {R"(h#f#t#Issue)", R"(\#42#b#l#p#e#k#a\#1.txt*b.txt)"},
     {"h", "f", "t", "Issue #42", "b", "l", "p", "e", "k"},
     {"a#1.txt", "b.txt"}},
    {"BackslashesBeforeOtherBytesStay",
     {R"(h#f#t#s#C:\temp\x#l#p#e#k#C:\dir\a.txt*\\srv\b.txt)"},
     {"h", "f", "t", "s", R"(C:\temp\x)", "l", "p", "e", "k"},
     {R"(C:\dir\a.txt)", R"(\\srv\b.txt)"}},
    {"TrailingHashAfterTheTenthField",
     {"h#f#t#s#b#l#p#e#k#a*b#"},
     {"h", "f", "t", "s", "b", "l", "p", "e", "k"},
     {"a", "b"}},
    {"EmptyFieldsAfterTheTenth",
     {"h#f#t#s#b#l#p#e#k#a*b###"},
     {"h", "f", "t", "s", "b", "l", "p", "e", "k"},
     {"a", "b"}},
    {"BlanksInsideAParameterStay",
     {"  h  #from", "x#to  "},
     {"  h  ", "from x", "to  ", "", "", "", "", "", ""},
     {}},
    {"EmptyParametersStillCount", {"", "b#c"}, {" b", "c", "", "", "", "", "", "", ""}, {}},
    {"PercentKeysInAParameterAreNotReplaced",
     {"h#f#t#https://x/a%2Fb", "%1", "%%#body"},
     {"h", "f", "t", "https://x/a%2Fb %1 %%", "body", "", "", "", ""},
     {}},
    {"DigitsOnlyFieldsKeepTheirText",
     {"h#007#-5#1.50#.5#00123#0042#2147483648#4294967297"},
     {"h", "007", "-5", "1.50", ".5", "00123", "0042", "2147483648", "4294967297"},
     {}},
    {"CredentialsAsTheLastFieldHaveNoBlankAfterThem",
     {"h#f#t#s#b#user#00123"},
     {"h", "f", "t", "s", "b", "user", "00123", "", ""},
     {}},
};
// The last argument puts the case's name into the test name. GoogleTest wants such names unique
// within the suite and made of letters, digits and underscores, so a new case needs a Name of that
// kind.
INSTANTIATE_TEST_SUITE_P(Cases, MainSchemeIntakeTest, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// Text in a field after the tenth means a "#" was meant as part of a field: the mail string
// is refused before the mailer, with a usage line that shows no field.
TEST(MainSchemeRefusal, TextAfterTheTenthFieldStopsBeforeTheMailer) {
  // What counts is text behind the tenth field, not the number of "#": "a###x" is refused for its
  // "x", while "a*b###" passes in the cases above. In the second string the unescaped "#" of
  // "Invoice #123" shifts every later field by one, which pushes "report.pdf" into an eleventh. An
  // escaped "#" there is text as well.
  const std::vector<std::vector<Bytes>> refused = {
      {"h#f#t#s#b#l#p#e#k#a*b#extra#more"},
      {"h#f#t#Invoice #123#Please pay.#me#s3cret#Sending failed#Mail sent#report.pdf"},
      {"h#f#t#s#b#l#p#e#k#a#", "x"},  // the blank between parameters is text
      {R"(h#f#t#s#b#l#p#e#k#a#\#)"},
      {"h#f#t#s#b#l#p#e#k#a###x"},
  };
  for (const std::vector<Bytes>& params : refused) {
    // Shows the first parameter when a check fails, so every list above needs at least one.
    SCOPED_TRACE(params[0]);
    const TStoredMail stored = RunIntake(params);
    EXPECT_FALSE(stored.MailerReached);
    EXPECT_EQ(stored.ExitCode, 64);
    EXPECT_EQ(
        stored.UsageLine,
        R"(dorvane: the mail string has more than 10 fields; write \# for a "#" inside a field)");
  }
}

// A tenth field on its own, for the rules that cut it into names.
struct TNamesCase {
  const char* Name;
  // The number counts from zero: this is the tenth field, as typed.
  Bytes Field9;
  TNames Attachments;
};

void PrintTo(const TNamesCase& c, std::ostream* out) { *out << c.Name; }

class AttachmentFieldTest : public ::testing::TestWithParam<TNamesCase> {};

TEST_P(AttachmentFieldTest, BecomesTheListOfNames) {
  const TNamesCase& c = GetParam();
  // Nine one-letter fields put Field9 in the tenth place. It must not hold a plain "#" with text
  // behind it, or the whole string would be refused before any name is compared.
  const TStoredMail stored = RunIntake({"h#f#t#s#b#l#p#e#k#" + c.Field9});
  EXPECT_EQ(stored.Attachments, c.Attachments);
}

// Only the first empty name is kept. "**a.txt***b.txt**" cuts into two empty names, "a.txt", two
// more, "b.txt" and two more, and comes out as "", "a.txt", "b.txt". Blanks go from the two ends
// of the field but not from around a "*", and tabs stay everywhere.
const TNamesCase kNameCases[] = {
    {"TwoNames", "report.txt*notes.txt", {"report.txt", "notes.txt"}},
    {"OneName", "report.txt", {"report.txt"}},
    {"BlanksAroundTheWholeFieldGo", "  a.txt * b.txt  ", {"a.txt ", " b.txt"}},
    {"EmptyNameBetweenStars", "a.txt**b.txt", {"a.txt", "", "b.txt"}},
    {"TrailingStarGivesAnEmptyName", "a.txt*", {"a.txt", ""}},
    {"OneEmptyNameStandsForAll", "**a.txt***b.txt**", {"", "a.txt", "b.txt"}},
    {"EmptyFieldGivesOneEmptyName", "", {""}},
    {"NumbersStayAsTyped", "2024*0042*1.50*x.txt", {"2024", "0042", "1.50", "x.txt"}},
    {"TabsAroundTheFieldStay", "\ta.txt\t", {"\ta.txt\t"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, AttachmentFieldTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

}  // namespace
}  // namespace dorvane::testing
