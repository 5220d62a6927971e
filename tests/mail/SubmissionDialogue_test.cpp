// The dialogue of one mail through MailSubmission, step by step over the scripted peer:
// what each step sends, how a refusal, a silence or a hostile reply at each step ends
// the mail, and which reply alone accepts it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "support/SubmissionRun.h"

namespace dorvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the scripted peer, its steps and the mail runner

// The argument of the greeting: the host name, or our address literal.
std::string GreetingArgument(const Lines& lines) {
  return lines.empty() || lines[0].size() < 5 ? std::string() : lines[0].substr(5);
}

using SubmissionDialogueTest = SubmissionTest;

TEST_F(SubmissionDialogueTest, SendsTheDialogueInOrderAndQuits) {
  ScriptedSmtpPeer peer;
  const MailRun run = RunMail(To(peer));
  const Lines& lines = peer.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "EHLO " + GreetingArgument(lines));
  EXPECT_FALSE(GreetingArgument(lines).empty());
  EXPECT_EQ(GreetingArgument(lines).find(' '), std::string::npos);
  EXPECT_EQ(
      Lines(lines.begin() + 1, lines.end()),
      (Lines{"MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "DATA", ".", "QUIT"}));
  EXPECT_NE(peer.DataContent().find("Hi Bob\r\n"), std::string::npos);

  EXPECT_TRUE(run.Accepted);
  EXPECT_EQ(run.BreakText, "");
  EXPECT_EQ(run.Statuses,
            (std::vector<Bytes>{"Connect to server...", "Check MAIL From: ann@example.org",
                                "Check RCPT To: bob@example.org", "Send head", "Send body",
                                "Close connection"}));
  EXPECT_EQ(run.ServerText, "250 2.0.0 queued\r\n");  // not the reply to QUIT
  EXPECT_EQ(run.Boundary, "");
}

struct StepCase {
  const char* Step;
  PeerScript Script;
  bool WithCredentials;
  const char* Failure;
  Lines Commands;        // every line the peer received, the greeting's argument left out
  Bytes LastServerText;  // the server's latest text, kept for the failure's report
};

TEST_F(SubmissionDialogueTest, EachRefusedStepFailsWithItsOwnTextThenQuits) {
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
    MailValues values = To(peer);
    values.To = "bob@example.org, carl@example.org";
    if (test.WithCredentials) {
      values.Login = "user";
      values.Password = "pass";
    }
    const MailRun run = RunMail(values);
    EXPECT_EQ(Commands(peer), test.Commands) << test.Step;
    EXPECT_EQ(run.BreakText, test.Failure) << test.Step;
    EXPECT_FALSE(run.Accepted) << test.Step;
    EXPECT_EQ(run.ServerText, test.LastServerText) << test.Step;
    if (std::string_view(test.Failure) == "Break from BODY-sending") {
      EXPECT_EQ(run.Statuses.back(), "Close connection") << test.Step;
    }
  }
}

TEST_F(SubmissionDialogueTest, FallsBackToHeloOnlyWhenEhloIsRefusedOutright) {
  ScriptedSmtpPeer peer({{"EHLO", {Say("502 5.5.1 no EHLO here")}}});
  const MailRun run = RunMail(To(peer));
  const Lines& lines = peer.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "HELO " + GreetingArgument(lines));
  EXPECT_EQ(lines[2], "MAIL FROM:<ann@example.org>");
  EXPECT_TRUE(run.Accepted);
}

TEST_F(SubmissionDialogueTest, ExpiredWaitFailsTheStepItBelongsTo) {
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
    const MailRun run = RunMail(To(peer));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s)
        << test.Step;  // a hang, not a speed measure
    EXPECT_EQ(run.BreakText, test.Failure) << test.Step;
    EXPECT_EQ(run.ServerText, "") << test.Step;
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

TEST_F(SubmissionDialogueTest, HostileRepliesCountAsNoReply) {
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
    const MailRun run = RunMail(To(peer));
    EXPECT_EQ(run.BreakText, test.Failure) << test.Step;
    EXPECT_FALSE(run.Accepted) << test.Step;
  }
}

// A reply sent before its command is no answer to it: the send fails. A 2xx that came
// in the middle of the message may mean the server took the message as it stood.
TEST_F(SubmissionDialogueTest, RepliesThatCameBeforeTheirCommandFailTheSend) {
  {  // "250" with the "354" to DATA, then a refusal of the message
    ScriptedSmtpPeer peer(
        {{"DATA", {SayInPieces({"354 go ahead\r\n250 ok\r\n"})}}, {".", {Say("554 rejected")}}});
    const MailRun run = RunMail(To(peer));
    EXPECT_EQ(run.BreakText, "Break from BODY-sending");
    EXPECT_FALSE(run.Accepted);
    EXPECT_EQ(run.Kind, FailureKind::kTemporary);
    EXPECT_TRUE(run.Reason.ends_with("the mail may have been delivered")) << run.Reason;
    EXPECT_EQ(peer.Lines().back(), "DATA");  // neither "." nor QUIT
  }
  {  // every reply at once, before any command
    ScriptedSmtpPeer peer(
        {{"GREETING",
          {SayInPieces({"220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n"})}}});
    const MailRun run = RunMail(To(peer));
    EXPECT_EQ(run.BreakText, "Break from CONNECT");
    EXPECT_EQ(peer.Lines(), Lines{"QUIT"});
  }
  {  // a greeting must be 220
    ScriptedSmtpPeer peer({{"GREETING", {Say("250 hi")}}});
    EXPECT_EQ(RunMail(To(peer)).BreakText, "Break from CONNECT");
  }
}

// Only a 250 to our "." is acceptance, and only while the replies stay in step: a 250
// that answered the message's last line before the "." came, or a refusal to QUIT right
// after the acceptance, means the acceptance may not have been ours. Such a mail may
// have been delivered all the same: a temporary failure, never a refusal.
TEST_F(SubmissionDialogueTest, OnlyA250ToTheDotInStepIsAcceptance) {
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
    MailValues values = To(peer);
    values.Body = "Hi Bob\r\nThe end.";
    const MailRun run = RunMail(values);
    EXPECT_EQ(run.Accepted, test.Accepted) << test.Server;
    EXPECT_EQ(run.BreakText, test.Accepted ? "" : "Break from BODY-sending") << test.Server;
    EXPECT_EQ(run.Kind, test.Accepted ? FailureKind::kNone : FailureKind::kTemporary)
        << test.Server << ": " << run.Reason;
    if (!test.Accepted) {
      EXPECT_TRUE(run.Reason.ends_with("may have been delivered")) << run.Reason;
    }
  }
}

TEST_F(SubmissionDialogueTest, ResultKeepsTheKindAndAReasonInPlainWords) {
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
    MailValues values = To(peer);
    values.Login = "user";
    values.Password = "s3cret-Pa55";
    const MailRun run = RunMail(values);
    EXPECT_EQ(run.Kind, test.Kind) << test.Step;
    EXPECT_EQ(run.Reason, test.Reason) << test.Step;
  }

  MailValues unreachable;
  const Bytes port = std::to_string(UnusedPort());
  unreachable.Host = "127.0.0.1:" + port;
  MailRun run = RunMail(unreachable);
  EXPECT_EQ(run.Kind, FailureKind::kTemporary);
  EXPECT_EQ(run.Reason, "could not connect to 127.0.0.1:" + port + ": connection refused");
  EXPECT_EQ(run.Statuses, (std::vector<Bytes>{"Connect to server...", "#2"}));
  unreachable.Host = "127.0.0.1:0";
  run = RunMail(unreachable);
  EXPECT_EQ(run.Kind, FailureKind::kConfig);
  EXPECT_EQ(run.Statuses, (std::vector<Bytes>{"Connect to server...", "#1"}));
}

// A server that quotes the credentials, in its refusal of the login or in any reply after
// it (to MAIL, RCPT, DATA, ".", QUIT, or the 250 of a mail it takes), gets them masked in
// every text we print: the trace, the reason, the statuses and the server text.
TEST_F(SubmissionDialogueTest, EchoedCredentialsAreMaskedInEveryPrintedText) {
  setenv("DORVANE_TRACE", "1", 1);
  const std::vector<Bytes> secrets = {"Pw0rd-XyZ", "UHcwcmQtWHla", "AHVzZXIAUHcwcmQtWHla",
                                      Base64Encode("user")};
  int echoing = 0;
  for (const HostileServer& server : HostileServers()) {
    if (!server.Name.starts_with("echoes_credentials(")) continue;
    ++echoing;
    ScriptedSmtpPeer peer(server.Script);
    MailValues values = To(peer);
    values.Login = "user";
    values.Password = "Pw0rd-XyZ";
    ::testing::internal::CaptureStderr();
    const MailRun run = RunMail(values);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const bool sent = server.Name.ends_with("_accepted)");
    EXPECT_EQ(run.Accepted, sent) << server.Name;
    if (!sent) {
      EXPECT_NE(run.Reason.find(SecretMasks::kMask), Bytes::npos) << run.Reason;
    }
    EXPECT_NE(trace.find(SecretMasks::kMask), std::string::npos) << trace;
    std::string printed = trace + run.Reason + run.ServerText;
    for (const Bytes& status : run.Statuses) printed += status;
    for (const Bytes& secret : secrets) {
      EXPECT_EQ(printed.find(secret), std::string::npos) << server.Name << ": " << printed;
    }
  }
  EXPECT_EQ(echoing, 10);
}

}  // namespace
}  // namespace dorvane
