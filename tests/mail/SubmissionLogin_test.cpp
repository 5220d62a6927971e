// The login step of MailSubmission over the scripted peer: when it logs in, in which
// order AUTH LOGIN answers the prompts, and whose fault a refusal is.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/Base64.h"
#include "support/SubmissionRun.h"

namespace dorvane {
namespace {

using namespace testing;  // the scripted peer, its steps and the mail runner

using SubmissionLoginTest = SubmissionTest;

TEST_F(SubmissionLoginTest, LogsInOnlyWithBothCredentials) {
  struct Case {
    Bytes Login, Password;
    bool LogsIn;
  };
  for (const Case& test :
       {Case{"user", "pass", true}, Case{"user", "", false}, Case{"", "pass", false}}) {
    ScriptedSmtpPeer peer;
    MailValues values = To(peer);
    values.Login = test.Login;
    values.Password = test.Password;
    const MailRun run = RunMail(values);
    const Lines& lines = peer.Lines();
    ASSERT_GE(lines.size(), 4u);
    const Lines afterGreeting(lines.begin() + 1, lines.begin() + (test.LogsIn ? 4 : 2));
    const Lines expected = test.LogsIn
                               ? Lines{"AUTH LOGIN", Base64Encode("user"), Base64Encode("pass")}
                               : Lines{"MAIL FROM:<ann@example.org>"};
    EXPECT_EQ(afterGreeting, expected) << test.Login << "/" << test.Password;
    EXPECT_EQ(std::count(run.Statuses.begin(), run.Statuses.end(), "Login..."),
              test.LogsIn ? 1 : 0);
    EXPECT_TRUE(run.Accepted);
  }
}

// AUTH LOGIN answers what each prompt asks for; prompts it cannot read keep the usual
// order, login first.
TEST_F(SubmissionLoginTest, LoginFollowsThePrompts) {
  struct Case {
    const char* FirstPrompt;
    const char* SecondPrompt;
    Lines Answers;
  };
  const Lines loginFirst = {Base64Encode("user"), Base64Encode("pass")};
  const Lines passwordFirst = {Base64Encode("pass"), Base64Encode("user")};
  const std::vector<Case> cases = {
      {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", loginFirst},     // Username:, Password:
      {"334 UGFzc3dvcmQ6", "334 VXNlcm5hbWU6", passwordFirst},  // Password:, Username:
      {"334 cGFzc3dvcmQ=", "334 TG9naW46", passwordFirst},      // password, Login:
      {"334 R28gb24=", "334 R28gb24=", loginFirst},             // Go on, Go on
      {"334 not base64!", "334", loginFirst},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer({{"AUTH", {Say(test.FirstPrompt)}},
                           {"AUTH-DATA", {Say(test.SecondPrompt), Say("235 2.7.0 ok")}}});
    MailValues values = To(peer);
    values.Login = "user";
    values.Password = "pass";
    EXPECT_TRUE(RunMail(values).Accepted) << test.FirstPrompt;
    const Lines& lines = peer.Lines();
    ASSERT_GE(lines.size(), 4u) << test.FirstPrompt;
    EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 4), test.Answers) << test.FirstPrompt;
  }
}

// A refusal of the credentials is the credentials' fault (exit 77) at whichever step of
// the login it comes, the AUTH command itself included; other refusals of AUTH are not.
TEST_F(SubmissionLoginTest, RefusedCredentialsAreTheCredentialsFaultAtEveryStep) {
  struct Case {
    const char* Mechanism;
    PeerScript Script;
    FailureKind Kind;
  };
  const auto toAuth = [](const char* reply) { return PeerScript{{"AUTH", {Say(reply)}}}; };
  const std::vector<Case> cases = {
      {"login", toAuth("535 5.7.8 bad credentials"), FailureKind::kCredentials},
      {"login", toAuth("534 5.7.9 mechanism too weak"), FailureKind::kCredentials},
      {"login", toAuth("538 5.7.11 encryption required"), FailureKind::kCredentials},
      {"login", toAuth("504 5.5.4 unknown mechanism"), FailureKind::kPermanent},
      {"login", toAuth("454 4.7.0 try later"), FailureKind::kTemporary},
      {"login", {{"AUTH-DATA", {Say("535 5.7.8 no")}}}, FailureKind::kCredentials},
      {"login",
       {{"AUTH-DATA", {Say("334 UGFzc3dvcmQ6"), Say("535 5.7.8 no")}}},
       FailureKind::kCredentials},
      {"plain", toAuth("535 5.7.8 bad credentials"), FailureKind::kCredentials},
      {"plain", toAuth("534 5.7.9 mechanism too weak"), FailureKind::kCredentials},
      {"plain", toAuth("501 5.5.2 cannot decode"), FailureKind::kPermanent},
  };
  for (const Case& test : cases) {
    setenv("DORVANE_AUTH", test.Mechanism, 1);
    ScriptedSmtpPeer peer(test.Script);
    MailValues values = To(peer);
    values.Login = "user";
    values.Password = "pass";
    const MailRun run = RunMail(values);
    EXPECT_FALSE(run.Accepted) << run.Reason;
    EXPECT_EQ(run.Kind, test.Kind) << test.Mechanism << ": " << run.Reason;
  }
}

}  // namespace
}  // namespace dorvane
