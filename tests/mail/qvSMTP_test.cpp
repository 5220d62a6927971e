#include "mail/qvSMTP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "support/HostileServers.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the scripted peer and its steps
using Lines = std::vector<std::string>;

// The values the mailer pulls.
struct MailFields {
  Bytes Host, From = "ann@example.org", To = "bob@example.org", Subject = "Hello", Body = "Hi Bob",
              Login, Password;
  std::optional<std::vector<Bytes>> Files;  // nothing: the Attachments point stays unlinked
};

// Answers the mailer's data points from the fields and notes the order of reads.
struct FieldPoints {
  const MailFields& Fields;
  std::vector<std::string> Reads;
  std::unique_ptr<TArrayInterface> FileArray;

  void Value(TData& reply, std::uint16_t index) {
    static const char* const kNames[] = {"Host", "From",  "To",      "Subject",
                                         "Body", "Login", "Password"};
    const Bytes* const values[] = {&Fields.Host, &Fields.From,  &Fields.To,      &Fields.Subject,
                                   &Fields.Body, &Fields.Login, &Fields.Password};
    Reads.emplace_back(kNames[index]);
    MakeStr(reply, *values[index]);
  }

  void Array(TData& reply, std::uint16_t) {
    Reads.emplace_back("Attachments");
    if (!FileArray) {
      FileArray = MakeArrayInterface(
          {},
          [this](const TData& index, TData& item) {
            const auto at = static_cast<std::size_t>(ToIndex(index));
            if (at >= Fields.Files->size()) return false;
            MakeStr(item, (*Fields.Files)[at]);
            return true;
          },
          [this] { return static_cast<std::int32_t>(Fields.Files->size()); }, {});
    }
    MakeArray(reply, FileArray.get());
  }
};

struct Outcome {
  std::vector<Bytes> Results;   // "NULL" for a NULL value
  std::vector<Bytes> Statuses;  // "#1" for an Integer code
  bool Accepted = false;
  Bytes ServerText;
  Bytes Boundary;
  std::vector<std::string> Reads;
  SendOutcome Record;
};

// What a test does from inside the mailer's outputs.
struct Hooks {
  bool SendAgainOnResult = false;
  std::function<void(const Bytes& status)> OnStatus;
  std::function<void(TQVSMTP& mailer)> WithMailer;  // called before Send
};

struct Outputs {
  Outcome* Into;
  TQVSMTP* Mailer;
  const Hooks& Hook;

  void Result(TData& value, std::uint16_t) {
    Into->Results.push_back(value.Kind == kNull ? Bytes("NULL") : ToText(value));
    if (Hook.SendAgainOnResult) {
      TData again;
      Mailer->Send(again, 0);
    }
  }
  void Status(TData& value, std::uint16_t) {
    Into->Statuses.push_back(value.Kind == kInteger ? "#" + ToText(value) : ToText(value));
    if (Hook.OnStatus) {
      Hook.OnStatus(Into->Statuses.back());
    }
  }
};

class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    ClearEnvironment();
    // The scripted peer speaks plain text only: its users allow the login in clear.
    setenv("DORVANE_TLS", "off", 1);
  }
  void TearDown() override { ClearEnvironment(); }
  static void ClearEnvironment() {
    for (const char* name : {"DORVANE_TIMEOUT", "DORVANE_TRACE", "DORVANE_CHARSET", "DORVANE_TLS",
                             "DORVANE_CAFILE", "DORVANE_TLS_VERIFY", "DORVANE_AUTH"}) {
      unsetenv(name);
    }
  }

  static Outcome Send(const MailFields& fields, const Hooks& hooks = {}) {
    Outcome outcome;
    TQVSMTP mailer;
    Outputs outputs{&outcome, &mailer, hooks};
    FieldPoints points{fields, {}, {}};
    mailer.HostPoint = MakeLink<&FieldPoints::Value>(0, points);
    mailer.FromPoint = MakeLink<&FieldPoints::Value>(1, points);
    mailer.ToPoint = MakeLink<&FieldPoints::Value>(2, points);
    mailer.SubjectPoint = MakeLink<&FieldPoints::Value>(3, points);
    mailer.Body = MakeLink<&FieldPoints::Value>(4, points);
    mailer.LoginPoint = MakeLink<&FieldPoints::Value>(5, points);
    mailer.PasswordPoint = MakeLink<&FieldPoints::Value>(6, points);
    if (fields.Files) {
      mailer.Attachments = MakeLink<&FieldPoints::Array>(0, points);
    }
    mailer.OnResult = MakeLink<&Outputs::Result>(0, outputs);
    mailer.OnStatus = MakeLink<&Outputs::Status>(0, outputs);
    if (hooks.WithMailer) hooks.WithMailer(mailer);
    TData value;
    mailer.Send(value, 0);
    outcome.Accepted = mailer.Accepted;
    outcome.ServerText = mailer.ServerText;
    outcome.Boundary = mailer.Boundary;
    outcome.Reads = points.Reads;
    outcome.Record = mailer.Outcome;
    return outcome;
  }

  static MailFields To(const ScriptedSmtpPeer& peer) {
    MailFields fields;
    fields.Host = peer.Address();
    return fields;
  }
};

// The argument of the greeting: the host name, or our address literal.
std::string GreetingArgument(const Lines& lines) {
  return lines.empty() || lines[0].size() < 5 ? std::string() : lines[0].substr(5);
}

TEST_F(MailerTest, HappyPathSendsTheDialogueInOrderAndQuits) {
  ScriptedSmtpPeer peer;
  const Outcome outcome = Send(To(peer));
  const Lines& lines = peer.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "EHLO " + GreetingArgument(lines));
  EXPECT_FALSE(GreetingArgument(lines).empty());
  EXPECT_EQ(GreetingArgument(lines).find(' '), std::string::npos);
  EXPECT_EQ(
      Lines(lines.begin() + 1, lines.end()),
      (Lines{"MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "DATA", ".", "QUIT"}));
  EXPECT_NE(peer.DataContent().find("Hi Bob\r\n"), std::string::npos);

  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  EXPECT_TRUE(outcome.Accepted);
  EXPECT_EQ(outcome.Statuses,
            (std::vector<Bytes>{"Connect to server...", "Check MAIL From: ann@example.org",
                                "Check RCPT To: bob@example.org", "Send head", "Send body",
                                "Close connection"}));
  EXPECT_EQ(outcome.ServerText, "250 2.0.0 queued\r\n");  // not the reply to QUIT
  EXPECT_EQ(outcome.Boundary, "");
}

struct StepCase {
  const char* Step;
  PeerScript Script;
  bool WithCredentials;
  const char* Failure;
  Lines Commands;        // every line the peer received, the greeting's argument left out
  Bytes LastServerText;  // shown after "Connect close:"
};

TEST_F(MailerTest, EachRefusedStepFailsWithItsOwnTextThenQuits) {
  const std::vector<StepCase> cases = {
      {"greeting",
       {{"GREETING", {Say("554 go away")}}},
       false,
       "Break from CONNECT",
       {"QUIT"},
       "554 go away\r\n"},
      {"EHLO 4xx",
       {{"EHLO", {Say("421 busy")}}},
       false,
       "Break from CONNECT",
       {"EHLO", "QUIT"},
       "421 busy\r\n"},
      {"EHLO and HELO 5xx",
       {{"EHLO", {Say("500 what")}}, {"HELO", {Say("550 no")}}},
       false,
       "Break from CONNECT",
       {"EHLO", "HELO", "QUIT"},
       "550 no\r\n"},
      {"AUTH",
       {{"AUTH", {Say("504 unknown")}}},
       true,
       "Break from AUTH LOGIN",
       {"EHLO", "AUTH LOGIN", "QUIT"},
       "504 unknown\r\n"},
      {"AUTH accepted at once",
       {{"AUTH", {Say("235 ok")}}},
       true,
       "Break from AUTH LOGIN",
       {"EHLO", "AUTH LOGIN", "QUIT"},
       "235 ok\r\n"},
      {"login",
       {{"AUTH-DATA", {Say("535 no such user")}}},
       true,
       "Break from LoginData-sending",
       {"EHLO", "AUTH LOGIN", "dXNlcg==", "QUIT"},
       "535 no such user\r\n"},
      {"password",
       {{"AUTH-DATA", {Say("334 UGFzc3dvcmQ6"), Say("535 wrong")}}},
       true,
       "Break from Password-sending",
       {"EHLO", "AUTH LOGIN", "dXNlcg==", "cGFzcw==", "QUIT"},
       "535 wrong\r\n"},
      {"MAIL",
       {{"MAIL", {Say("550 sender refused")}}},
       false,
       "Break from FROM-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "QUIT"},
       "550 sender refused\r\n"},
      {"RCPT",
       {{"RCPT", {Say("550 no such user")}}},
       false,
       "Break from TO-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "QUIT"},
       "550 no such user\r\n"},
      {"second RCPT",
       {{"RCPT", {Say("250 ok"), Say("550 no such user")}}},
       false,
       "Break from TO-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
        "RCPT TO:<carl@example.org>", "QUIT"},
       "550 no such user\r\n"},
      {"DATA",
       {{"DATA", {Say("554 no data")}}},
       false,
       "Break from HEAD-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
        "RCPT TO:<carl@example.org>", "DATA", "QUIT"},
       "554 no data\r\n"},
      {"final dot",
       {{".", {Say("554 rejected")}}},
       false,
       "Break from BODY-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
        "RCPT TO:<carl@example.org>", "DATA", ".", "QUIT"},
       "554 rejected\r\n"},
  };
  for (const StepCase& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    MailFields fields = To(peer);
    fields.To = "bob@example.org, carl@example.org";
    if (test.WithCredentials) {
      fields.Login = "user";
      fields.Password = "pass";
    }
    const Outcome outcome = Send(fields);
    const Lines& lines = peer.Lines();
    Lines commands = lines;
    for (std::string& command : commands) {
      if (command.starts_with("EHLO ") || command.starts_with("HELO ")) command.resize(4);
    }
    EXPECT_EQ(commands, test.Commands) << test.Step;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << test.Step;
    EXPECT_FALSE(outcome.Accepted) << test.Step;
    EXPECT_EQ(outcome.ServerText, test.LastServerText) << test.Step;
    const bool refusedDot = std::string_view(test.Failure) == "Break from BODY-sending";
    EXPECT_EQ(outcome.Statuses.back(),
              refusedDot ? Bytes("Close connection") : "Connect close:" + test.LastServerText)
        << test.Step;
  }
}

TEST_F(MailerTest, FallsBackToHeloOnlyWhenEhloIsRefusedOutright) {
  ScriptedSmtpPeer peer({{"EHLO", {Say("502 5.5.1 no EHLO here")}}});
  const Outcome outcome = Send(To(peer));
  const Lines& lines = peer.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "HELO " + GreetingArgument(lines));
  EXPECT_EQ(lines[2], "MAIL FROM:<ann@example.org>");
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
}

TEST_F(MailerTest, LogsInOnlyWithBothCredentials) {
  struct Case {
    Bytes Login, Password;
    bool LogsIn;
  };
  for (const Case& test :
       {Case{"user", "pass", true}, Case{"user", "", false}, Case{"", "pass", false}}) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Login = test.Login;
    fields.Password = test.Password;
    const Outcome outcome = Send(fields);
    const Lines& lines = peer.Lines();
    ASSERT_GE(lines.size(), 4u);
    const Lines afterGreeting(lines.begin() + 1, lines.begin() + (test.LogsIn ? 4 : 2));
    const Lines expected = test.LogsIn
                               ? Lines{"AUTH LOGIN", Base64Encode("user"), Base64Encode("pass")}
                               : Lines{"MAIL FROM:<ann@example.org>"};
    EXPECT_EQ(afterGreeting, expected) << test.Login << "/" << test.Password;
    EXPECT_EQ(std::count(outcome.Statuses.begin(), outcome.Statuses.end(), "Login..."),
              test.LogsIn ? 1 : 0);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  }
}

// AUTH LOGIN answers what each prompt asks for; prompts it cannot read keep the usual
// order, login first.
TEST_F(MailerTest, LoginFollowsThePrompts) {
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
    MailFields fields = To(peer);
    fields.Login = "user";
    fields.Password = "pass";
    EXPECT_EQ(Send(fields).Results, std::vector<Bytes>{"NULL"}) << test.FirstPrompt;
    const Lines& lines = peer.Lines();
    ASSERT_GE(lines.size(), 4u) << test.FirstPrompt;
    EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 4), test.Answers) << test.FirstPrompt;
  }
}

// A refusal of the credentials is the credentials' fault (exit 77) at whichever step of
// the login it comes, the AUTH command itself included; other refusals of AUTH are not.
TEST_F(MailerTest, RefusedCredentialsAreTheCredentialsFaultAtEveryStep) {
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
    MailFields fields = To(peer);
    fields.Login = "user";
    fields.Password = "pass";
    const Outcome outcome = Send(fields);
    EXPECT_FALSE(outcome.Accepted) << outcome.Record.Reason;
    EXPECT_EQ(outcome.Record.Kind, test.Kind) << test.Mechanism << ": " << outcome.Record.Reason;
  }
}

TEST_F(MailerTest, CutsTrimsAndSkipsRecipients) {
  struct Case {
    Bytes To;
    Lines Rcpt;
    std::vector<Bytes> Checked;
  };
  const std::vector<Case> cases = {
      {"a@x.org,b@y.org;c@z.org",
       {"RCPT TO:<a@x.org>", "RCPT TO:<b@y.org>", "RCPT TO:<c@z.org>"},
       {"a@x.org", "b@y.org", "c@z.org"}},
      {" a@x.org , ;; b@y.org ;",
       {"RCPT TO:<a@x.org>", "RCPT TO:<b@y.org>"},
       {"a@x.org", "b@y.org"}},
      {"Bob Smith <bob@y.org>", {"RCPT TO:<bob@y.org>"}, {"Bob Smith <bob@y.org>"}},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.To = test.To;
    const Outcome outcome = Send(fields);
    Lines rcpt;
    for (const std::string& line : peer.Lines()) {
      if (line.starts_with("RCPT")) rcpt.push_back(line);
    }
    EXPECT_EQ(rcpt, test.Rcpt) << test.To;
    std::vector<Bytes> checked;
    for (const Bytes& status : outcome.Statuses) {
      if (status.starts_with("Check RCPT To: ")) checked.push_back(status.substr(15));
    }
    EXPECT_EQ(checked, test.Checked) << test.To;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << test.To;
    // The header lists the same recipients, joined with ", " whatever was typed between.
    Bytes header = "\r\nTo:";
    for (const Bytes& recipient : test.Checked)
      header += (header.ends_with(':') ? " " : ", ") + recipient;
    EXPECT_NE(peer.DataContent().find(header + "\r\n"), std::string::npos) << test.To;
  }
}

TEST_F(MailerTest, EnvelopeTakesTheMailboxFromTheValueAsRead) {
  struct Case {
    Bytes From;
    Bytes To;
    Lines Envelope;
  };
  const std::vector<Case> cases = {
      {"  Ann <ann@example.org>  ",
       "Bob Smith <bob@example.org>",
       {"MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>"}},
      {"\"Ann Lee\" < ann@example.org >",
       "\"bob smith\"@example.org",
       {"MAIL FROM:<ann@example.org>", "RCPT TO:<\"bob smith\"@example.org>"}},
      {"<>", "<bob@example.org>", {"MAIL FROM:<>", "RCPT TO:<bob@example.org>"}},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.From = test.From;
    fields.To = test.To;
    const Outcome outcome = Send(fields);
    ASSERT_GE(peer.Lines().size(), 3u) << test.From;
    EXPECT_EQ(Lines(peer.Lines().begin() + 1, peer.Lines().begin() + 3), test.Envelope)
        << test.From;
    EXPECT_EQ(outcome.Statuses[1], "Check MAIL From: " + test.From)
        << "the status shows the value as read";
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << test.From;
  }
}

// An address that could carry a parameter or a command into the envelope, and a To text
// without any recipient, end the send before a connection is made.
TEST_F(MailerTest, AddressesAreCheckedBeforeConnecting) {
  struct Case {
    Bytes From;
    Bytes To;
    const char* Failure;
    Bytes Reason;
  };
  const Bytes bob = "bob@example.org";
  const std::vector<Case> cases = {
      {"", bob, "Break from FROM-sending", "the sender field is empty"},
      {"a@b> NOTIFY=SUCCESS ORCPT=rfc822;evil@x", bob, "Break from FROM-sending",
       "the sender \"a@b> NOTIFY=SUCCESS ORCPT=rfc822;evil@x\" cannot be used: it has \"<\" or "
       "\">\" outside the one pair that encloses the address"},
      {"<a@b> SIZE=1", bob, "Break from FROM-sending",
       "the sender \"<a@b> SIZE=1\" cannot be used: it has text after the \">\" that ends the "
       "address"},
      {" ann@example.org\r\nRCPT TO:<eve@example.org> ", bob, "Break from FROM-sending",
       "the sender \" ann@example.org??RCPT TO:<eve@example.org> \" cannot be used: it holds a "
       "control byte"},
      {"ann@example.org", "carol@example.org, bob@example.org NOTIFY=NEVER",
       "Break from TO-sending",
       "the recipient \"bob@example.org NOTIFY=NEVER\" cannot be used: it has a blank outside a "
       "quoted local part"},
      {"ann@example.org", "bob@y.org\r\nRSET", "Break from TO-sending",
       "the recipient \"bob@y.org??RSET\" cannot be used: it holds a control byte"},
      {"ann@example.org", "<<bob@y.org>>", "Break from TO-sending",
       "the recipient \"<<bob@y.org>>\" cannot be used: it has \"<\" or \">\" outside the one "
       "pair that encloses the address"},
      {"ann@example.org", "", "Break from TO-sending", "no recipient in the To text"},
      {"ann@example.org", " ;, ; ", "Break from TO-sending", "no recipient in the To text"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.From = test.From;
    fields.To = test.To;
    const Outcome outcome = Send(fields);
    EXPECT_EQ(peer.Sessions(), 0) << test.Reason;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << test.Reason;
    EXPECT_TRUE(outcome.Statuses.empty()) << test.Reason;
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kAddress) << test.Reason;
    EXPECT_EQ(outcome.Record.Reason, test.Reason);
  }
}

TEST_F(MailerTest, ReadsDataPointsInOrderAndOnlyForStepsReached) {
  {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{};
    EXPECT_EQ(Send(fields).Reads,
              (std::vector<std::string>{"Attachments", "Body", "From", "To", "Host", "Login",
                                        "Password", "Subject"}));
  }
  {
    // What MAIL declares depends on every address and the whole message: all read before it.
    ScriptedSmtpPeer peer({{"MAIL", {Say("550 no")}}});
    EXPECT_EQ(Send(To(peer)).Reads, (std::vector<std::string>{"Body", "From", "To", "Host", "Login",
                                                              "Password", "Subject"}));
  }
  {
    ScriptedSmtpPeer peer({{"GREETING", {Say("554 no")}}});
    EXPECT_EQ(Send(To(peer)).Reads, (std::vector<std::string>{"Body", "From", "To", "Host"}));
  }
  {  // a refused sender: the rest is never read
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.From = "a b@example.org";
    EXPECT_EQ(Send(fields).Reads, (std::vector<std::string>{"Body", "From"}));
  }
}

TEST_F(MailerTest, UnreachableServerReportsItsCode) {
  struct Case {
    Bytes Host;
    Bytes Code;
  };
  for (const Case& test : {Case{"", "#1"}, Case{"127.0.0.1:0", "#1"}, Case{"127.0.0.1:70000", "#1"},
                           Case{"127.0.0.1:" + std::to_string(UnusedPort()), "#2"}}) {
    MailFields fields;
    fields.Host = test.Host;
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Statuses,
              (std::vector<Bytes>{"Connect to server...", test.Code, "Connect close:"}))
        << test.Host;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from CONNECT"}) << test.Host;
  }
}

// Runs under the name server of tests/e2e/private_network.py (see tests/CMakeLists.txt):
// a name it says does not exist is no host (68), one it cannot answer for now is temporary.
TEST_F(MailerTest, PrivateResolverUnknownNameReportsTheLookupCode) {
  const char* answer = std::getenv("DORVANE_PRIVATE_DNS");
  if (answer == nullptr) {
    GTEST_SKIP() << "runs under the name server of tests/e2e/private_network.py";
  }
  const bool unknown = std::string(answer) == "nxdomain";
  MailFields fields;
  fields.Host = "nothing.invalid";
  const Outcome outcome = Send(fields);
  EXPECT_EQ(outcome.Statuses, (std::vector<Bytes>{"Connect to server...", "#1", "Connect close:"}));
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from CONNECT"});
  EXPECT_EQ(outcome.Record.Kind, unknown ? FailureKind::kNoHost : FailureKind::kTemporary);
  EXPECT_EQ(outcome.Record.Reason.ends_with("; check the server name"), unknown)
      << outcome.Record.Reason;
}

TEST_F(MailerTest, ExpiredWaitFailsTheStepItBelongsTo) {
  setenv("DORVANE_TIMEOUT", "1", 1);
  struct Case {
    const char* Step;
    PeerScript Script;
    const char* Failure;
  };
  const std::vector<Case> cases = {
      {"silent after accept",
       {{"GREETING", {Silence()}}, {"QUIT", {Silence()}}},
       "Break from CONNECT"},
      {"greeting one byte at a time",
       {{"GREETING", {SayInPieces({"2", "2", "0", " ", "o", "k", "\r", "\n"}, 250ms)}}},
       "Break from CONNECT"},
      {"silent at MAIL", {{"MAIL", {Silence()}}}, "Break from FROM-sending"},
      {"silent after the final dot", {{".", {Silence()}}}, "Break from BODY-sending"},
  };
  setenv("DORVANE_TRACE", "1", 1);
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    const Outcome outcome = Send(To(peer));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s)
        << test.Step;  // a hang, not a speed measure
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << test.Step;
    EXPECT_EQ(outcome.ServerText, "") << test.Step;
    EXPECT_NE(trace.find("timed out after 1 s"), std::string::npos) << trace;
    // QUIT goes out, but its reply is not awaited: the server is not answering. A peer
    // still busy trickling its greeting never reads it, so the trace says it was sent.
    EXPECT_TRUE(trace.ends_with("dorvane: C: QUIT\n") ||
                trace.find("dorvane: C: QUIT\ndorvane: ") != std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("dorvane: S: 221"), std::string::npos) << trace;
    if (std::string_view(test.Step) != "greeting one byte at a time") {
      ASSERT_FALSE(peer.Lines().empty()) << test.Step;
      EXPECT_EQ(peer.Lines().back(), "QUIT") << test.Step;
    }
  }
}

// These bytes as they stand, then the connection closed.
PeerAction ThenHangUp(std::string bytes) {
  PeerAction action = SayInPieces({std::move(bytes)});
  action.Close = true;
  return action;
}

// The script of a catalogued misbehaving server.
PeerScript Catalogued(std::string_view name) {
  const auto entry = FindHostileServer(name);
  EXPECT_TRUE(entry.has_value()) << name;
  return entry ? entry->Script : PeerScript{};
}

TEST_F(MailerTest, HostileRepliesCountAsNoReply) {
  setenv("DORVANE_TIMEOUT", "2", 1);  // none should wait; one that does must not hang
  struct Case {
    const char* Step;
    PeerScript Script;
    const char* Failure;
  };
  const std::vector<Case> cases = {
      {"endless greeting line", Catalogued("endless_line"), "Break from CONNECT"},
      {"binary garbage for a greeting", Catalogued("binary_garbage"), "Break from CONNECT"},
      {"greeting closed mid-reply", Catalogued("close_mid_reply"), "Break from CONNECT"},
      {"endless line for MAIL", Catalogued("after_hello(endless_line)"), "Break from FROM-sending"},
      {"MAIL closed mid-reply", Catalogued("after_hello(close_mid_reply)"),
       "Break from FROM-sending"},
      {"megabytes of reply lines",
       {{"EHLO",
         {SayInPieces({std::string("250-") + std::string(1 << 20, 'y') + "\r\n250 ok\r\n"})}}},
       "Break from CONNECT"},
      {"garbage", {{"MAIL", {Say("hello there")}}}, "Break from FROM-sending"},
      {"no line end before close", {{"RCPT", {ThenHangUp({"250 ok"})}}}, "Break from TO-sending"},
      {"close mid-reply", {{"DATA", {ThenHangUp({"354-go\r\n"})}}}, "Break from HEAD-sending"},
      {"close mid-DATA", {{"DATA", {ThenHangUp({"354 go\r\n"})}}}, "Break from BODY-sending"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << test.Step;
    EXPECT_FALSE(outcome.Accepted) << test.Step;
  }
}

// A reply sent before its command is no answer to it: the send fails. A 2xx that came
// in the middle of the message may mean the server took the message as it stood.
TEST_F(MailerTest, RepliesThatCameBeforeTheirCommandFailTheSend) {
  {  // "250" with the "354" to DATA, then a refusal of the message
    ScriptedSmtpPeer peer(
        {{"DATA", {SayInPieces({"354 go ahead\r\n250 ok\r\n"})}}, {".", {Say("554 rejected")}}});
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from BODY-sending"});
    EXPECT_FALSE(outcome.Accepted);
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kTemporary);
    EXPECT_TRUE(outcome.Record.Reason.ends_with("the mail may have been delivered"))
        << outcome.Record.Reason;
    EXPECT_EQ(peer.Lines().back(), "DATA");  // neither "." nor QUIT
  }
  {  // every reply at once, before any command
    ScriptedSmtpPeer peer(
        {{"GREETING",
          {SayInPieces({"220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n"})}}});
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from CONNECT"});
    EXPECT_EQ(peer.Lines(), Lines{"QUIT"});
  }
  {  // a greeting must be 220
    ScriptedSmtpPeer peer({{"GREETING", {Say("250 hi")}}});
    EXPECT_EQ(Send(To(peer)).Results, std::vector<Bytes>{"Break from CONNECT"});
  }
}

// Only a 250 to our "." is acceptance, and only while the replies stay in step: a 250
// that answered the message's last line before the "." came, or a refusal to QUIT right
// after the acceptance, means the acceptance may not have been ours. Such a mail may
// have been delivered all the same: a temporary failure, never a refusal.
TEST_F(MailerTest, OnlyA250ToTheDotInStepIsAcceptance) {
  struct Case {
    const char* Server;
    bool Accepted;
  };
  const std::vector<Case> cases = {
      {"end_of_message(early_250)", false}, {"end_of_message(early_250_pipelining)", false},
      {"end_of_message(dot_221)", false},   {"end_of_message(quit_554)", false},
      {"end_of_message(quit_421)", true},   {"polite", true},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(Catalogued(test.Server));
    MailFields fields = To(peer);
    fields.Body = "Hi Bob\r\nThe end.";
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Accepted, test.Accepted) << test.Server;
    EXPECT_EQ(outcome.Results,
              std::vector<Bytes>{test.Accepted ? "NULL" : "Break from BODY-sending"})
        << test.Server;
    EXPECT_EQ(outcome.Record.Kind, test.Accepted ? FailureKind::kNone : FailureKind::kTemporary)
        << test.Server << ": " << outcome.Record.Reason;
    if (!test.Accepted) {
      EXPECT_TRUE(outcome.Record.Reason.ends_with("may have been delivered"))
          << outcome.Record.Reason;
    }
  }
}

TEST_F(MailerTest, OutcomeKeepsTheKindAndAReasonInPlainWords) {
  setenv("DORVANE_TIMEOUT", "1", 1);
  struct Case {
    const char* Step;
    PeerScript Script;
    FailureKind Kind;
    Bytes Reason;
  };
  const std::vector<Case> cases = {
      {"accepted", {}, FailureKind::kNone, ""},
      {"greeting",
       {{"GREETING", {Say("554 5.3.2 go away")}}},
       FailureKind::kPermanent,
       "the server refused the connection: 554 5.3.2 go away"},
      {"login",
       {{"AUTH-DATA", {Say("334 UGFzc3dvcmQ6"), Say("535 5.7.8 bad credentials")}}},
       FailureKind::kCredentials,
       "the server refused the login: 535 5.7.8 bad credentials"},
      {"login busy",
       {{"AUTH-DATA", {Say("454 4.7.0 try later")}}},
       FailureKind::kTemporary,
       "the server refused the login: 454 4.7.0 try later"},
      {"sender",
       {{"MAIL", {Say("451 4.3.0 later")}}},
       FailureKind::kTemporary,
       "the server refused the sender ann@example.org: 451 4.3.0 later"},
      {"recipient",
       {{"RCPT", {Say("550-5.1.1 no such\r\n550 5.1.1 user")}}},
       FailureKind::kPermanent,
       "the server refused the recipient bob@example.org: 550-5.1.1 no such 550 5.1.1 user"},
      {"silent message",
       {{".", {Silence()}}},
       FailureKind::kTemporary,
       "no reply to the final \".\" (timed out after 1 s); the mail may have been delivered"},
      {"closed",
       {{"DATA", {HangUp()}}},
       FailureKind::kTemporary,
       "the server refused DATA: no reply (connection closed)"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    MailFields fields = To(peer);
    fields.Login = "user";
    fields.Password = "s3cret-Pa55";
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Record.Kind, test.Kind) << test.Step;
    EXPECT_EQ(outcome.Record.Reason, test.Reason) << test.Step;
  }

  MailFields unreachable;
  const Bytes port = std::to_string(UnusedPort());
  unreachable.Host = "127.0.0.1:" + port;
  Outcome outcome = Send(unreachable);
  EXPECT_EQ(outcome.Record.Kind, FailureKind::kTemporary);
  EXPECT_EQ(outcome.Record.Reason,
            "could not connect to 127.0.0.1:" + port + ": connection refused");
  unreachable.Host = "127.0.0.1:0";
  EXPECT_EQ(Send(unreachable).Record.Kind, FailureKind::kConfig);
}

TEST_F(MailerTest, TraceShowsTheDialogueButNoCredentials) {
  setenv("DORVANE_TRACE", "1", 1);
  ScriptedSmtpPeer peer({{"MAIL", {Say("550 5.7.1 not you")}}});
  MailFields fields = To(peer);
  fields.Login = "user";
  fields.Password = "s3cret-Pa55";
  ::testing::internal::CaptureStderr();
  Send(fields);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("status: Login..."), std::string::npos) << trace;
  EXPECT_NE(trace.find("C: MAIL FROM:<ann@example.org>"), std::string::npos) << trace;
  EXPECT_NE(trace.find("S: 550 5.7.1 not you"), std::string::npos) << trace;
  // One line names the failed step and why; the element's "Connect close:" status stays
  // out of the trace, which has shown the reply already.
  EXPECT_NE(trace.find("failed: Break from FROM-sending: the server refused the sender "
                       "ann@example.org: 550 5.7.1 not you"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("Connect close:"), std::string::npos) << trace;
  for (const Bytes& secret :
       {fields.Password, Base64Encode(fields.Password), Base64Encode(fields.Login)}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  }
}

// A server that quotes the credentials, in its refusal of the login or in any reply after
// it (to MAIL, RCPT, DATA, ".", QUIT, or the 250 of a mail it takes), gets them masked in
// every text we print: the trace, the reason, the statuses and the server text they show.
TEST_F(MailerTest, EchoedCredentialsAreMaskedInEveryPrintedText) {
  setenv("DORVANE_TRACE", "1", 1);
  const std::vector<Bytes> secrets = {"Pw0rd-XyZ", "UHcwcmQtWHla", "AHVzZXIAUHcwcmQtWHla",
                                      Base64Encode("user")};
  int echoing = 0;
  for (const HostileServer& server : HostileServers()) {
    if (!server.Name.starts_with("echoes_credentials(")) continue;
    ++echoing;
    ScriptedSmtpPeer peer(server.Script);
    MailFields fields = To(peer);
    fields.Login = "user";
    fields.Password = "Pw0rd-XyZ";
    ::testing::internal::CaptureStderr();
    const Outcome outcome = Send(fields);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const bool sent = server.Name.ends_with("_accepted)");
    EXPECT_EQ(outcome.Accepted, sent) << server.Name;
    if (!sent) {
      EXPECT_NE(outcome.Record.Reason.find(SecretMasks::kMask), Bytes::npos)
          << outcome.Record.Reason;
    }
    EXPECT_NE(trace.find(SecretMasks::kMask), std::string::npos) << trace;
    std::string printed = trace + outcome.Record.Reason + outcome.ServerText;
    for (const Bytes& status : outcome.Statuses) printed += status;
    for (const Bytes& secret : secrets) {
      EXPECT_EQ(printed.find(secret), std::string::npos) << server.Name << ": " << printed;
    }
  }
  EXPECT_EQ(echoing, 10);
}

// An EHLO reply offering the extensions, one per line.
PeerAction Offers(const std::vector<std::string>& extensions) {
  std::string reply = "250-peer.test";
  for (const std::string& extension : extensions) reply += "\r\n250-" + extension;
  reply += "\r\n250 HELP";
  return Say(reply);
}

// Every line the peer received, with the greeting's argument cut off.
Lines Commands(ScriptedSmtpPeer& peer) {
  Lines commands = peer.Lines();
  for (std::string& command : commands) {
    if (command.starts_with("EHLO ") || command.starts_with("HELO ")) command.resize(4);
  }
  return commands;
}

bool HasReceipt(ScriptedSmtpPeer& peer, std::string_view bytes) {
  const std::vector<std::string>& receipts = peer.Receipts();
  return std::find(receipts.begin(), receipts.end(), bytes) != receipts.end();
}

TEST_F(MailerTest, PipeliningPutsTheEnvelopeAndDataInOneWriteAndQuitBesideTheDot) {
  const std::string envelope =
      "MAIL FROM:<ann@example.org>\r\nRCPT TO:<bob@example.org>\r\n"
      "RCPT TO:<carl@example.org>\r\nDATA\r\n";
  for (const bool pipelining : {true, false}) {
    ScriptedSmtpPeer peer({{"EHLO", {Offers(pipelining ? Lines{"PIPELINING"} : Lines{})}}});
    MailFields fields = To(peer);
    fields.To = "bob@example.org, carl@example.org";
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << pipelining;
    EXPECT_EQ(Commands(peer),
              (Lines{"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
                     "RCPT TO:<carl@example.org>", "DATA", ".", "QUIT"}))
        << pipelining;
    EXPECT_EQ(HasReceipt(peer, envelope), pipelining);
    // Without the extension every command waits for the reply before it.
    EXPECT_EQ(peer.Receipts().back().ends_with(".\r\nQUIT\r\n"), pipelining)
        << peer.Receipts().back();
    if (!pipelining) {
      for (const std::string& receipt : peer.Receipts()) {
        EXPECT_FALSE(receipt.starts_with("MAIL") && receipt.find("RCPT") != std::string::npos);
      }
    }
    EXPECT_EQ(
        outcome.Statuses,
        (std::vector<Bytes>{"Connect to server...", "Check MAIL From: ann@example.org",
                            "Check RCPT To: bob@example.org", "Check RCPT To: carl@example.org",
                            "Send head", "Send body", "Close connection"}));
    EXPECT_EQ(outcome.ServerText, "250 2.0.0 queued\r\n");
  }
}

// Pipelined or not, the first refused step decides with the same text, statuses and
// server text, and a mail with a refused recipient reaches nobody.
TEST_F(MailerTest, PipelinedRefusalsEndLikeStepByStepOnesAndDeliverNothing) {
  struct Case {
    const char* Name;
    PeerScript Script;
    const char* Failure;
    Lines StepByStep;  // the commands received without PIPELINING
    Lines Pipelined;   // and with it
  };
  const Lines group = {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
                       "RCPT TO:<carl@example.org>", "DATA"};
  const auto plus = [&group](Lines tail) {
    Lines lines = group;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  };
  const std::vector<Case> cases = {
      {"sender refused",
       {{"MAIL", {Say("550 sender refused")}},
        {"RCPT", {Say("503 no sender"), Say("503 no sender")}},
        {"DATA", {Say("503 no recipients")}}},
       "Break from FROM-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "QUIT"},
       plus({"QUIT"})},
      {"first recipient refused, DATA accepted anyway",
       {{"RCPT", {Say("550 no such user")}}},
       "Break from TO-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "QUIT"},
       group},  // closed without "." (and without QUIT, which would be message text)
      {"second recipient refused, DATA refused",
       {{"RCPT", {Say("250 ok"), Say("550 no such user")}}, {"DATA", {Say("554 no valid")}}},
       "Break from TO-sending",
       {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
        "RCPT TO:<carl@example.org>", "QUIT"},
       plus({"QUIT"})},
      {"DATA refused",
       {{"DATA", {Say("554 no data")}}},
       "Break from HEAD-sending",
       plus({"QUIT"}),
       plus({"QUIT"})},
  };
  for (const Case& test : cases) {
    std::optional<Outcome> stepByStep;
    for (const bool pipelining : {false, true}) {
      PeerScript script = test.Script;
      script["EHLO"] = {Offers(pipelining ? Lines{"PIPELINING"} : Lines{})};
      ScriptedSmtpPeer peer(script);
      MailFields fields = To(peer);
      fields.To = "bob@example.org, carl@example.org";
      const Outcome outcome = Send(fields);
      const std::string name = std::string(test.Name) + (pipelining ? ", pipelined" : "");
      EXPECT_EQ(Commands(peer), pipelining ? test.Pipelined : test.StepByStep) << name;
      EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << name;
      EXPECT_TRUE(peer.DataContent().empty()) << name;
      if (std::string_view(test.Failure) == "Break from TO-sending") {
        EXPECT_TRUE(outcome.Record.Reason.ends_with("; nobody received the mail")) << name;
      }
      if (stepByStep) {
        EXPECT_EQ(outcome.Statuses, stepByStep->Statuses) << name;
        EXPECT_EQ(outcome.ServerText, stepByStep->ServerText) << name;
        EXPECT_EQ(outcome.Record.Kind, stepByStep->Record.Kind) << name;
        EXPECT_EQ(outcome.Record.Reason, stepByStep->Record.Reason) << name;
      }
      stepByStep = outcome;
    }
  }
}

// What MAIL FROM declares, each only with 8-bit content and the server's extension; a
// non-ASCII address the server cannot take fails before MAIL.
TEST_F(MailerTest, MailFromDeclaresEightBitBodyAndUtf8AddressesWhereOffered) {
  struct Case {
    const char* Name;
    Lines Offered;
    Bytes From, To, Body;
    const char* MailLine;  // nullptr: the send fails before MAIL
  };
  const std::vector<Case> cases = {
      {"ASCII everywhere",
       {"8BITMIME", "SMTPUTF8"},
       "ann@example.org",
       "bob@example.org",
       "Hi Bob",
       "MAIL FROM:<ann@example.org>"},
      {"8-bit body, 8BITMIME offered",
       {"8BITMIME"},
       "ann@example.org",
       "bob@example.org",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "MAIL FROM:<ann@example.org> BODY=8BITMIME"},
      {"8-bit body, nothing offered",
       {},
       "ann@example.org",
       "bob@example.org",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "MAIL FROM:<ann@example.org>"},
      {"non-ASCII sender, SMTPUTF8 offered",
       {"SMTPUTF8"},
       "J\xC3\xB6rg <j\xC3\xB6rg@example.org>",
       "bob@example.org",
       "Hi",
       "MAIL FROM:<j\xC3\xB6rg@example.org> SMTPUTF8"},
      {"non-ASCII recipient, both offered",
       {"8BITMIME", "SMTPUTF8"},
       "ann@example.org",
       "bob@example.org, b\xC3\xB8@example.org",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "MAIL FROM:<ann@example.org> BODY=8BITMIME SMTPUTF8"},
      {"non-ASCII recipient, SMTPUTF8 not offered",
       {"8BITMIME"},
       "ann@example.org",
       "bob@example.org, b\xC3\xB8@example.org",
       "Hi",
       nullptr},
      {"non-ASCII sender, pipelined, SMTPUTF8 not offered",
       {"PIPELINING"},
       "j\xC3\xB6rg@example.org",
       "bob@example.org",
       "Hi",
       nullptr},
  };
  setenv("DORVANE_TRACE", "1", 1);
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer({{"EHLO", {Offers(test.Offered)}}});
    MailFields fields = To(peer);
    fields.From = test.From;
    fields.To = test.To;
    fields.Body = test.Body;
    ::testing::internal::CaptureStderr();
    const Outcome outcome = Send(fields);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const Lines commands = Commands(peer);
    if (test.MailLine != nullptr) {
      ASSERT_GE(commands.size(), 2u) << test.Name;
      EXPECT_EQ(commands[1], test.MailLine) << test.Name;
      EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << test.Name;
    } else {
      EXPECT_EQ(commands, (Lines{"EHLO", "QUIT"})) << test.Name;
      EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from FROM-sending"}) << test.Name;
      EXPECT_EQ(outcome.Record.Kind, FailureKind::kPermanent) << test.Name;
      EXPECT_NE(trace.find("is not ASCII and the server does not offer SMTPUTF8"),
                std::string::npos)
          << test.Name << "\n"
          << trace;
    }
  }
}

class AttachmentTest : public MailerTest {
 protected:
  void SetUp() override {
    MailerTest::SetUp();
    Folder = std::filesystem::temp_directory_path() /
             ("dorvane-mailer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(Folder);
    MailerTest::TearDown();
  }
  Bytes File(const std::string& name, const std::string& content) const {
    const auto path = Folder / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path Folder;
};

TEST_F(AttachmentTest, UnreadableOrMissingFileFailsWithoutConnecting) {
  const Bytes good = File("report.txt", "data");
  std::vector<std::pair<Bytes, Bytes>> cases = {
      {(Folder / "missing.txt").string(), "no such file"},
      {Folder.string(), "not a regular file"},
  };
#ifndef _WIN32
  const Bytes fifo = (Folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // would block a plain open for ever
  cases.emplace_back(fifo, "not a regular file");
  cases.emplace_back("/dev/zero", "not a regular file");
#endif
  for (const auto& [bad, why] : cases) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{good, bad};
    const Outcome outcome = Send(fields);
    EXPECT_EQ(peer.Sessions(), 0) << bad;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from ATTACHMENT"}) << bad;
    EXPECT_TRUE(outcome.Statuses.empty()) << bad;
    EXPECT_EQ(outcome.Reads, std::vector<std::string>{"Attachments"}) << bad;
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kInput) << bad;
    EXPECT_EQ(outcome.Record.Reason, bad + ": " + why);
  }
}

TEST_F(AttachmentTest, BlankNamesAreSkippedAndNamesAreTrimmed) {
  const Bytes file = File("notes.txt", "some notes");
  {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{"", "  "};
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
    // Listed, if empty, names still make a multipart message, with the body part alone.
    ASSERT_FALSE(outcome.Boundary.empty());
    EXPECT_EQ(peer.DataContent().find("Content-Disposition"), std::string::npos);
  }
  {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{"", "  " + file + " "};
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
    ASSERT_FALSE(outcome.Boundary.empty());
    const std::string& data = peer.DataContent();
    EXPECT_NE(data.find("--" + outcome.Boundary + "\r\n"), std::string::npos);
    EXPECT_NE(data.find(Base64Encode("some notes")), std::string::npos);
    EXPECT_TRUE(data.ends_with("--" + outcome.Boundary + "--\r\n"));
  }
}

TEST_F(AttachmentTest, FileThatShrankInsideDataAbortsWithoutEndingTheMessage) {
  const Bytes file = File("shrinking.txt", "soon shorter");
  ScriptedSmtpPeer peer;
  MailFields fields = To(peer);
  fields.Files = std::vector<Bytes>{file};
  Hooks hooks;
  hooks.OnStatus = [&file](const Bytes& status) {
    if (status == "Send head")
      std::filesystem::resize_file(file, 4);  // cut after the check, before its part
  };
  const Outcome outcome = Send(fields, hooks);
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from ATTACHMENT"});
  EXPECT_FALSE(outcome.Accepted);
  // Neither "." nor QUIT: inside DATA either would only end the message.
  EXPECT_EQ(peer.Lines().back(), "DATA");
  EXPECT_EQ(peer.DataContent().find("QUIT"), std::string::npos);
  EXPECT_EQ(outcome.Statuses.back(), "Connect close:354 go ahead\r\n");
}

TEST_F(AttachmentTest, FileThatGrewIsSentAsItWasOpenedAndTheTraceSaysSo) {
  setenv("DORVANE_TRACE", "1", 1);
  const Bytes file = File("growing.log", "first lines");
  ScriptedSmtpPeer peer;
  MailFields fields = To(peer);
  fields.Files = std::vector<Bytes>{file};
  Hooks hooks;
  hooks.OnStatus = [&file](const Bytes& status) {
    if (status == "Send head") std::ofstream(file, std::ios::app) << " and more written later";
  };
  ::testing::internal::CaptureStderr();
  const Outcome outcome = Send(fields, hooks);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  EXPECT_NE(peer.DataContent().find("\r\n" + Base64Encode("first lines") + "\r\n--"),
            std::string::npos);
  EXPECT_NE(trace.find("the file grew after it was opened; sent as it was then: " + file),
            std::string::npos)
      << trace;
}

#ifndef _WIN32  // FIFOs and links to devices are POSIX
// The file opened at the check is the one sent: a name that points to a FIFO or to an
// endless device by the time the part is written changes nothing.
TEST_F(AttachmentTest, FileReplacedAfterTheCheckIsSentAsItWasOpened) {
  for (const std::string replacement : {"fifo", "/dev/zero"}) {
    const Bytes file =
        File(replacement == "fifo" ? "to-fifo.txt" : "to-zero.txt", "the checked content");
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{file};
    Hooks hooks;
    hooks.OnStatus = [&](const Bytes& status) {
      if (status != "Send head") return;
      std::filesystem::remove(file);
      if (replacement == "fifo") {
        ::mkfifo(file.c_str(), 0600);
      } else {
        std::filesystem::create_symlink(replacement, file);
      }
    };
    const Outcome outcome = Send(fields, hooks);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << replacement;
    EXPECT_NE(peer.DataContent().find(Base64Encode("the checked content") + "\r\n--"),
              std::string::npos)
        << replacement;
  }
}
#endif

// The figure after " SIZE=" in a MAIL line; -1 without one.
long long DeclaredSize(const std::string& mailLine) {
  const std::size_t at = mailLine.find(" SIZE=");
  return at == std::string::npos ? -1 : std::stoll(mailLine.substr(at + 6));
}

// The bytes of a message as received, without the dots that stuffing doubled.
long long UnstuffedSize(const std::string& content) {
  long long size = static_cast<long long>(content.size());
  for (std::size_t pos = 0; pos < content.size();) {
    if (content[pos] == '.') --size;
    const std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return size;
}

// SIZE=n is the exact count of bytes between DATA's reply and the final ".", without the
// dots that stuffing doubled (RFC 1870), whatever the message holds and however its body
// goes out.
TEST_F(AttachmentTest, DeclaredSizeIsTheBytesTheServerReceives) {
  struct Case {
    const char* Name;
    Lines Offered;
    Bytes Subject, Body;
    std::vector<Bytes> Files;
  };
  const Bytes umlauts =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln\n";
  const std::vector<Case> cases = {
      {"plain", {}, "Hello", "Hi Bob", {}},
      {"dots and bare line feeds", {}, "Hello", ".\n..x\r\n.\nend", {}},
      {"8-bit body as 8bit",
       {"8BITMIME"},
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       umlauts + umlauts,
       {}},
      {"8-bit body quoted-printable", {}, "Hello", umlauts + Bytes(1500, 'x') + "\n", {}},
      {"long subject, pipelined", {"PIPELINING"}, Bytes(40, 'w') + " " + Bytes(900, 'y'), "Hi", {}},
      {"attachments",
       {"8BITMIME", "PIPELINING"},
       "Files",
       umlauts,
       {File("empty.bin", ""), File("odd.bin", Bytes(57 * 4 + 2, '\xFF')),
        File("r\xC3\xA9sum\xC3\xA9.txt", "line\n")}},
  };
  for (const Case& test : cases) {
    Lines offered = test.Offered;
    offered.push_back("SIZE 10485760");
    ScriptedSmtpPeer peer({{"EHLO", {Offers(offered)}}});
    MailFields fields = To(peer);
    fields.Subject = test.Subject;
    fields.Body = test.Body;
    if (!test.Files.empty()) fields.Files = test.Files;
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << test.Name;
    ASSERT_GE(peer.Lines().size(), 2u) << test.Name;
    EXPECT_EQ(DeclaredSize(peer.Lines()[1]), UnstuffedSize(peer.DataContent()))
        << test.Name << ": " << peer.Lines()[1];
  }
}

// A limit the message is over fails the send before MAIL; "SIZE" alone or "SIZE 0" set
// no limit, and the size is declared all the same.
TEST_F(MailerTest, MessageOverTheServersSizeLimitFailsBeforeMail) {
  struct Case {
    const char* Offered;
    bool Sent;
  };
  setenv("DORVANE_TRACE", "1", 1);
  for (const Case& test : {Case{"SIZE 100", false}, Case{"SIZE", true}, Case{"SIZE 0", true},
                           Case{"SIZE 100000", true}}) {
    ScriptedSmtpPeer peer({{"EHLO", {Offers({test.Offered, "PIPELINING"})}}});
    MailFields fields = To(peer);
    fields.Body = Bytes(200, 'x');
    ::testing::internal::CaptureStderr();
    const Outcome outcome = Send(fields);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const Lines commands = Commands(peer);
    if (test.Sent) {
      EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"}) << test.Offered;
      ASSERT_GE(commands.size(), 2u);
      EXPECT_EQ(DeclaredSize(commands[1]), static_cast<long long>(peer.DataContent().size()))
          << test.Offered;
      continue;
    }
    EXPECT_EQ(commands, (Lines{"EHLO", "QUIT"})) << test.Offered;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from FROM-sending"});
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kPermanent);
    const std::size_t at = trace.find("the message is ");
    ASSERT_NE(at, std::string::npos) << trace;
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(" bytes, over the server's limit of 100 bytes")) << line;
    EXPECT_GT(std::stoll(line.substr(15)), 200) << line;
  }
}

TEST_F(AttachmentTest, BoundaryNeverOccursInTheBody) {
  const Bytes file = File("a.bin", "x");
  ScriptedSmtpPeer peer;
  MailFields fields = To(peer);
  fields.Files = std::vector<Bytes>{file};
  fields.Body.clear();
  for (int number = 0; number < 65536; ++number) {
    fields.Body += "QUORV_" + std::to_string(number) + " ";
  }
  const Outcome outcome = Send(fields);
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  ASSERT_FALSE(outcome.Boundary.empty());
  EXPECT_EQ(fields.Body.find(outcome.Boundary), Bytes::npos) << outcome.Boundary;
}

// An attachment's progress is reported when its percentage moves, on OnStatus and in the
// trace alike, so that a large file floods neither; the value points follow the bytes.
TEST_F(AttachmentTest, ProgressIsReportedOncePerPercentage) {
  const Bytes small = File("small.bin", std::string(100, 's'));  // two lines: 57% and 100%
  const Bytes large = File("large.bin", std::string(200000, 'l'));
  setenv("DORVANE_TRACE", "1", 1);
  ScriptedSmtpPeer peer;
  MailFields fields = To(peer);
  fields.Files = std::vector<Bytes>{small, large};
  TQVSMTP* mailer = nullptr;
  std::vector<std::pair<double, double>> bytes;  // sent and total at each progress status
  Hooks hooks;
  hooks.OnStatus = [&](const Bytes& status) {
    if (!status.ends_with('%')) return;
    TData sent, total;
    mailer->AttachmentBytesSent(sent, 0);
    mailer->AttachmentBytes(total, 0);
    bytes.emplace_back(ToReal(sent), ToReal(total));
  };
  hooks.WithMailer = [&mailer](TQVSMTP& element) { mailer = &element; };
  ::testing::internal::CaptureStderr();
  const Outcome outcome = Send(fields, hooks);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});

  std::vector<Bytes> reported;
  for (const Bytes& status : outcome.Statuses) {
    if (status.find("...") != Bytes::npos && status.ends_with('%')) reported.push_back(status);
  }
  std::vector<Bytes> traced;
  for (const std::string_view line : SplitLines(trace)) {
    if (line.starts_with("dorvane: status: ") && line.ends_with('%')) {
      traced.emplace_back(line.substr(17));
    }
  }
  EXPECT_EQ(traced, reported);
  EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
  ASSERT_EQ(reported.size(), 2u + 101u);  // 57% and 100%, then 0% to 100% of the large one
  EXPECT_EQ(reported[0], "small.bin...57%");
  EXPECT_EQ(reported.back(), "large.bin...100%");
  ASSERT_EQ(bytes.size(), reported.size());
  EXPECT_EQ(bytes.front(), std::make_pair(57.0, 200100.0));
  // "100%" comes with the piece that rounds to it; the last piece adds no text of its own.
  EXPECT_GT(bytes.back().first, 0.995 * 200100.0);
  EXPECT_EQ(bytes.back().second, 200100.0);
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
}

TEST_F(MailerTest, SendFromItsOwnResultIsIgnored) {
  ScriptedSmtpPeer peer;
  const Outcome outcome = Send(To(peer), Hooks{true, {}, {}});
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  EXPECT_EQ(peer.Sessions(), 1);
}

}  // namespace
}  // namespace dorvane
