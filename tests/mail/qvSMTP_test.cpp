#include "mail/qvSMTP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/qvCharset.h"
#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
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
  }
  void TearDown() override { ClearEnvironment(); }
  static void ClearEnvironment() {
    unsetenv("DORVANE_TIMEOUT");
    unsetenv("DORVANE_TRACE");
    unsetenv("DORVANE_CHARSET");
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
      {"bob@y.org\r\nRSET", {"RCPT TO:<bob@y.orgRSET>"}, {"bob@y.orgRSET"}},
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

TEST_F(MailerTest, NoRecipientLeftFailsBeforeData) {
  for (const Bytes& to : {Bytes(""), Bytes(" ;, ; ")}) {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.To = to;
    const Outcome outcome = Send(fields);
    EXPECT_EQ(Lines(peer.Lines().begin() + 1, peer.Lines().end()),
              (Lines{"MAIL FROM:<ann@example.org>", "QUIT"}))
        << '"' << to << '"';
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from TO-sending"});
  }
}

TEST_F(MailerTest, EnvelopeTakesTheMailboxAndDropsLineBreaks) {
  ScriptedSmtpPeer peer;
  MailFields fields = To(peer);
  fields.From = "  Ann <ann@example.org>  ";
  Send(fields);
  EXPECT_EQ(peer.Lines()[1], "MAIL FROM:<ann@example.org>");

  ScriptedSmtpPeer second;
  fields = To(second);
  fields.From = " ann@example.org\r\nRCPT TO:<eve@example.org> ";
  const Outcome outcome = Send(fields);
  EXPECT_EQ(std::count_if(second.Lines().begin(), second.Lines().end(),
                          [](const std::string& line) { return line.starts_with("RCPT"); }),
            1);
  EXPECT_EQ(outcome.Statuses[1],
            "Check MAIL From: " + fields.From);  // the status shows the value as read
}

TEST_F(MailerTest, ReadsDataPointsInOrderAndOnlyForStepsReached) {
  {
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{};
    EXPECT_EQ(Send(fields).Reads, (std::vector<std::string>{"Attachments", "Body", "Host", "Login",
                                                            "Password", "From", "To", "Subject"}));
  }
  {
    ScriptedSmtpPeer peer({{"MAIL", {Say("550 no")}}});
    EXPECT_EQ(Send(To(peer)).Reads,
              (std::vector<std::string>{"Body", "Host", "Login", "Password", "From"}));
  }
  {
    ScriptedSmtpPeer peer({{"GREETING", {Say("554 no")}}});
    EXPECT_EQ(Send(To(peer)).Reads, (std::vector<std::string>{"Body", "Host"}));
  }
}

TEST_F(MailerTest, UnreachableServerReportsItsCode) {
  struct Case {
    Bytes Host;
    Bytes Code;
  };
  for (const Case& test :
       {Case{"nothing.invalid", "#1"}, Case{"", "#1"}, Case{"127.0.0.1:0", "#1"},
        Case{"127.0.0.1:70000", "#1"}, Case{"127.0.0.1:" + std::to_string(UnusedPort()), "#2"}}) {
    MailFields fields;
    fields.Host = test.Host;
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Statuses,
              (std::vector<Bytes>{"Connect to server...", test.Code, "Connect close:"}))
        << test.Host;
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from CONNECT"}) << test.Host;
  }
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

TEST_F(MailerTest, HostileRepliesCountAsNoReply) {
  struct Case {
    const char* Step;
    PeerScript Script;
    const char* Failure;
  };
  const std::vector<Case> cases = {
      {"endless greeting line",
       {{"GREETING", {PeerAction{{std::string(4096, 'x')}, {}, false, true}}}},
       "Break from CONNECT"},
      {"megabytes of reply lines",
       {{"EHLO",
         {SayInPieces({std::string("250-") + std::string(1 << 20, 'y') + "\r\n250 ok\r\n"})}}},
       "Break from CONNECT"},
      {"garbage", {{"MAIL", {Say("hello there")}}}, "Break from FROM-sending"},
      {"no line end before close",
       {{"RCPT", {PeerAction{{"250 ok"}, {}, true, false}}}},
       "Break from TO-sending"},
      {"close mid-reply",
       {{"DATA", {PeerAction{{"354-go\r\n"}, {}, true, false}}}},
       "Break from HEAD-sending"},
      {"close mid-DATA",
       {{"DATA", {PeerAction{{"354 go\r\n"}, {}, true, false}}}},
       "Break from BODY-sending"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure}) << test.Step;
    EXPECT_FALSE(outcome.Accepted) << test.Step;
  }
}

// A reply sent before its command is no answer to it: the send fails as a protocol error.
TEST_F(MailerTest, RepliesThatCameBeforeTheirCommandFailTheSend) {
  {  // "250" with the "354" to DATA, then a refusal of the message
    ScriptedSmtpPeer peer(
        {{"DATA", {SayInPieces({"354 go ahead\r\n250 ok\r\n"})}}, {".", {Say("554 rejected")}}});
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from BODY-sending"});
    EXPECT_FALSE(outcome.Accepted);
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kPermanent);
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
       "the server refused the message: no reply (timed out after 1 s)"},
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
            "could not connect to 127.0.0.1:" + port + ": Connection refused");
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
  EXPECT_NE(trace.find("Break from FROM-sending: 550 5.7.1 not you"), std::string::npos) << trace;
  EXPECT_NE(trace.find("status: Connect close:550 5.7.1 not you"), std::string::npos) << trace;
  for (const Bytes& secret :
       {fields.Password, Base64Encode(fields.Password), Base64Encode(fields.Login)}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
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

TEST_F(MailerTest, SendFromItsOwnResultIsIgnored) {
  ScriptedSmtpPeer peer;
  const Outcome outcome = Send(To(peer), Hooks{true, {}});
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  EXPECT_EQ(peer.Sessions(), 1);
}

}  // namespace
}  // namespace dorvane
