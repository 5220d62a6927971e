// The grammar of the mail string and the check that refuses a shifted one.

#include "mailstring/MailStringCheck.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mailstring/MailString.h"

namespace dorvane {
namespace {

TEST(MailString, CutsTenFieldsAndKeepsTheRest) {
  const MailStringFields parsed = ParseMailString(R"(h#f#t#Invoice \#12#b#me#pw#no#ok#a*b#x\#y##)");
  EXPECT_EQ(parsed.Count, 10);
  EXPECT_EQ(parsed.Field(kSubjectField), "Invoice #12");
  EXPECT_EQ(parsed.Field(kFilesField), "a*b");
  EXPECT_TRUE(parsed.HasRest);
  EXPECT_EQ(parsed.Rest, R"(x\#y##)");  // as it stands: neither cut nor unescaped
  EXPECT_TRUE(parsed.HasTextAfterTenth());
  EXPECT_FALSE(ParseMailString("h#f#t#s#b#l#p#e#k#a###").HasTextAfterTenth());
  EXPECT_EQ(ParseMailString("").Count, 1);
  EXPECT_EQ(ParseMailString("h#f").Field(kBodyField), "");
}

struct TCheckCase {
  const char* Name;
  const char* MailString;
  bool PasswordFromEnvironment;
  const char* Refusal;  // the start of the refusal; empty: sent
  bool Warns;
};

// Files that exist in these cases; every other name does not.
const std::set<std::string> kFiles = {"report.pdf", "notes.txt"};

const TCheckCase kCheckCases[] = {
    {"PlainMail", "h#f#t#s#b###no#ok", false, "", false},
    {"LoginAndPassword", "h#f#t#s#b#me#pw#no#ok#report.pdf", false, "", false},
    {"AccountWithABlankAndItsPassword", "h#f#t#s#b#Jane Doe#pw#no#ok#report.pdf", false, "", false},
    {"AccountWithABlankPasswordFromEnvironment", "h#f#t#s#b#Jane Doe##no#ok", true, "", false},
    {"LoginWithoutPasswordWarns", "h#f#t#s#b#me##no#ok", false, "", true},
    {"LoginWithPasswordFromEnvironment", "h#f#t#s#b#me##no#ok", true, "", false},
    {"OneField", "mail.example.org", false, "the mail string has only 1 field", false},
    {"TextAfterTheTenthField", "h#f#t#Invoice #123#b#me#pw#no#ok#report.pdf", false,
     "the mail string has more than 10 fields", false},
    // A "#" in the subject: the password slides into the failure text, the success text
    // into the file list.
    {"ShiftedPastThePassword", "h#f#t#Invoice #123#See you at 5.#me#s3cret#Not sent#Sent", false,
     "the mail string looks shifted", false},
    // A "#" in the body: the body is cut, its rest becomes the login.
    {"ShiftedBodyRestAsLogin", "h#f#t#Room change#Meet in room #5 today", false,
     "the mail string looks shifted", false},
    {"LoginWithALineBreak", "h#f#t#s#b#line one\nline two#pw#no#ok", false,
     "the mail string looks shifted", false},
    {"LoginWithATab", "h#f#t#s#b#a\tb#pw#no#ok", false, "the mail string looks shifted", false},
    {"BlankInLoginAndAMissingFile", "h#f#t#s#b#Jane Doe#pw#no#ok#notes.txt*gone.txt", false,
     "the mail string looks shifted", false},
};

class MailStringCheck : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(MailStringCheck, RefusesOnlyAShiftedOrMalformedString) {
  const TCheckCase& c = GetParam();
  MailStringFacts facts;
  facts.PasswordFromEnvironment = c.PasswordFromEnvironment;
  facts.FileExists = [](std::string_view name) { return kFiles.count(std::string(name)) > 0; };
  const MailStringVerdict verdict = CheckMailString(ParseMailString(c.MailString), facts);
  EXPECT_EQ(verdict.Refusal.rfind(c.Refusal, 0), 0u) << verdict.Refusal;
  EXPECT_EQ(verdict.Refusal.empty(), *c.Refusal == '\0') << verdict.Refusal;
  EXPECT_EQ(!verdict.Warning.empty(), c.Warns) << verdict.Warning;
  // The refusal may be shown anywhere: it holds no field's text.
  for (const char* secret : {"s3cret", "pw", "Sent", "5 today", "Jane"}) {
    EXPECT_EQ(verdict.Refusal.find(secret), Bytes::npos) << verdict.Refusal;
  }
}

std::string CaseName(const ::testing::TestParamInfo<TCheckCase>& c) { return c.param.Name; }

INSTANTIATE_TEST_SUITE_P(Cases, MailStringCheck, ::testing::ValuesIn(kCheckCases), CaseName);

}  // namespace
}  // namespace dorvane
