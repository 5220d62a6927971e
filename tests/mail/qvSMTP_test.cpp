// The mailer element's own behaviour: the order in which it reads its points, what it
// fires and keeps, and a Send from its own outputs. What the transaction under it does
// step by step is tested from plain values in tests/mail/Submission*_test.cpp.

#include "mail/qvSMTP.h"

#include <gtest/gtest.h>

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
#include "support/CleanEnvironment.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane {
namespace {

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

class QVSMTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    ClearDorvaneVariables();
    // The scripted peer speaks plain text only: its users allow the login in clear.
    setenv("DORVANE_TLS", "off", 1);
  }
  void TearDown() override { ClearDorvaneVariables(); }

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

TEST_F(QVSMTPTest, HappyPathSendsTheDialogueInOrderAndQuits) {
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

TEST_F(QVSMTPTest, ReadsDataPointsInOrderAndOnlyForStepsReached) {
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
  {  // a listed file that cannot be opened: nothing else is read, nothing but the result fires
    ScriptedSmtpPeer peer;
    MailFields fields = To(peer);
    fields.Files = std::vector<Bytes>{"/nonexistent/dorvane-test-file"};
    const Outcome outcome = Send(fields);
    EXPECT_EQ(outcome.Reads, std::vector<std::string>{"Attachments"});
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{"Break from ATTACHMENT"});
    EXPECT_TRUE(outcome.Statuses.empty());
    EXPECT_EQ(peer.Sessions(), 0);
  }
}

// After a failure the element's last status is the server's latest text after "Connect
// close:", except when the final "." was refused, whose reply the result already is.
TEST_F(QVSMTPTest, FailureEndsWithTheServersLatestTextExceptAfterTheDot) {
  struct Case {
    PeerScript Script;
    const char* Failure;
    Bytes LastStatus;
  };
  const std::vector<Case> cases = {
      {{{"MAIL", {Say("550 sender refused")}}},
       "Break from FROM-sending",
       "Connect close:550 sender refused\r\n"},
      {{{"GREETING", {Say("554 go away")}}}, "Break from CONNECT", "Connect close:554 go away\r\n"},
      {{{".", {Say("554 rejected")}}}, "Break from BODY-sending", "Close connection"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    const Outcome outcome = Send(To(peer));
    EXPECT_EQ(outcome.Results, std::vector<Bytes>{test.Failure});
    EXPECT_FALSE(outcome.Accepted);
    ASSERT_FALSE(outcome.Statuses.empty());
    EXPECT_EQ(outcome.Statuses.back(), test.LastStatus) << test.Failure;
    EXPECT_EQ(outcome.Record.Kind, FailureKind::kPermanent) << test.Failure;
  }
}

TEST_F(QVSMTPTest, UnreachableServerReportsItsCode) {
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
TEST_F(QVSMTPTest, PrivateResolverUnknownNameReportsTheLookupCode) {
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

TEST_F(QVSMTPTest, TraceShowsTheDialogueButNoCredentials) {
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

class QVSMTPAttachmentTest : public QVSMTPTest {
 protected:
  void SetUp() override {
    QVSMTPTest::SetUp();
    Folder = std::filesystem::temp_directory_path() /
             ("dorvane-mailer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(Folder);
    QVSMTPTest::TearDown();
  }
  Bytes File(const std::string& name, const std::string& content) const {
    const auto path = Folder / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path Folder;
};

// An attachment's progress is reported when its percentage moves, on OnStatus and in the
// trace alike, so that a large file floods neither; the value points follow the bytes.
TEST_F(QVSMTPAttachmentTest, ProgressIsReportedOncePerPercentage) {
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

TEST_F(QVSMTPTest, SendFromItsOwnResultIsIgnored) {
  ScriptedSmtpPeer peer;
  const Outcome outcome = Send(To(peer), Hooks{true, {}, {}});
  EXPECT_EQ(outcome.Results, std::vector<Bytes>{"NULL"});
  EXPECT_EQ(peer.Sessions(), 1);
}

}  // namespace
}  // namespace dorvane
