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
  bool Suspected;  // sent, but a failure before connecting shows no text of fields 5 to 9
};

// Files that exist in these cases, and a folder; every other name does not exist.
const std::set<std::string> kFiles = {"report.pdf", "notes.txt"};
constexpr std::string_view kFolder = "archive";

constexpr const char* kShifted = "the mail string looks shifted";

const TCheckCase kCheckCases[] = {
    {"PlainMail", "h#f#t#s#b###no#ok", false, "", false, false},
    {"LoginAndPassword", "h#f#t#s#b#me#pw#no#ok#report.pdf", false, "", false, false},
    // An account name with a blank is possible: a sign, but too weak alone.
    {"AccountWithABlankAndItsPassword", "h#f#t#s#b#Jane Doe#pw#no#ok#report.pdf", false, "", false,
     true},
    {"AccountWithABlankPasswordFromEnvironment", "h#f#t#s#b#Jane Doe##no#ok", true, "", false,
     true},
    {"LoginWithoutPasswordWarns", "h#f#t#s#b#me##no#ok", false, "", true, false},
    {"LoginWithPasswordFromEnvironment", "h#f#t#s#b#me##no#ok", true, "", false, false},
    {"OneField", "mail.example.org", false, "the mail string has only 1 field", false, false},
    {"TextAfterTheTenthField", "h#f#t#Invoice #123#b#me#pw#no#ok#report.pdf", false,
     "the mail string has more than 10 fields", false, false},
    // A "#" in the subject: the password slides into the failure text, the success text
    // into the file list, where it names no file and no path. So with a trailing "#",
    // with the "#" in a one-word body, and without a blank before the "#".
    {"ShiftedPastThePassword", "h#f#t#Invoice #123#See you at 5.#me#s3cret#Not sent#Sent", false,
     kShifted, false, false},
    {"ShiftedOneWordBody", "h#f#t#Invoice #123#Body#me#Zx9PASSword#Not sent#Sent", false, kShifted,
     false, false},
    {"ShiftedWithTrailingHash", "h#f#t#Invoice #123#Body#me#Zx9PASSword#Not sent#Sent#", false,
     kShifted, false, false},
    {"ShiftedByAHashInTheBody", "h#f#t#Invoice#Order #42#me#Zx9PASSword#Not sent#Sent", false,
     kShifted, false, false},
    {"ShiftedWithoutABlank", "h#f#t#Invoice#123#Body#me#Zx9PASSword#Not sent#Sent", false, kShifted,
     false, false},
    {"MissingFileNamedLikeAText", "h#f#t#s#b###no#ok#README", false, kShifted, false, false},
    // A missing name that reads like a path is the file's own failure (66), unless the
    // string shows another sign.
    {"MissingPath", "h#f#t#s#b###no#ok#gone.pdf", false, "", false, false},
    {"MissingPathAndABlankBeforeAHash", "h#f#t#Invoice #123#Body#me#Zx9PASSword#Not sent#Sent.",
     false, kShifted, false, false},
    {"FolderAndABlankBeforeAHash", "h#f#t#s#Order #42#me#Zx9PASSword#Not sent#archive", false,
     kShifted, false, false},
    // Fewer fields typed: nothing is missing, so the string goes, under suspicion.
    {"BlankBeforeAHashAlone", "h#f#t#Invoice #123#Body#me#Zx9PASSword#Not sent", false, "", false,
     true},
    {"BodyRestAsLogin", "h#f#t#Room change#Meet in room #5 today", false, kShifted, false, false},
    {"LoginWithALineBreak", "h#f#t#s#b#line one\nline two#pw#no#ok", false, kShifted, false, false},
    {"LoginWithATab", "h#f#t#s#b#a\tb#pw#no#ok", false, kShifted, false, false},
    {"BlankInLoginAndAMissingFile", "h#f#t#s#b#Jane Doe#pw#no#ok#notes.txt*gone.txt", false,
     kShifted, false, false},
};

class MailStringCheckTest : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(MailStringCheckTest, RefusesOnlyAShiftedOrMalformedString) {
  const TCheckCase& c = GetParam();
  MailStringFacts facts;
  facts.PasswordFromEnvironment = c.PasswordFromEnvironment;
  facts.FileStatus = [](std::string_view name) {
    if (name == kFolder) return platform::FileOpenStatus::kNotRegular;
    return kFiles.count(std::string(name)) > 0 ? platform::FileOpenStatus::kOpened
                                               : platform::FileOpenStatus::kMissing;
  };
  const MailStringVerdict verdict = CheckMailString(ParseMailString(c.MailString), facts);
  EXPECT_EQ(verdict.Refusal.rfind(c.Refusal, 0), 0u) << verdict.Refusal;
  EXPECT_EQ(verdict.Refusal.empty(), *c.Refusal == '\0') << verdict.Refusal;
  EXPECT_EQ(!verdict.Warning.empty(), c.Warns) << verdict.Warning;
  EXPECT_EQ(verdict.ShiftSuspected, c.Suspected);
  // The refusal may be shown anywhere: it holds no field's text, and names the escape.
  for (const char* secret : {"s3cret", "pw", "Zx9PASSword", "Sent", "README", "5 today", "Jane"}) {
    EXPECT_EQ(verdict.Refusal.find(secret), Bytes::npos) << verdict.Refusal;
  }
  if (verdict.Refusal.starts_with(kShifted)) {
    EXPECT_NE(verdict.Refusal.find("\\#"), Bytes::npos) << verdict.Refusal;
  }
}

std::string CaseName(const ::testing::TestParamInfo<TCheckCase>& c) { return c.param.Name; }

INSTANTIATE_TEST_SUITE_P(Cases, MailStringCheckTest, ::testing::ValuesIn(kCheckCases), CaseName);

}  // namespace
}  // namespace dorvane
