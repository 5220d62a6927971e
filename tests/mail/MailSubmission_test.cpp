#include "mail/MailSubmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/HostileServers.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane {
namespace {

using namespace testing;  // the scripted peer and its steps
using Lines = std::vector<std::string>;

struct Recorder final : SubmissionEvents {
  void Status(std::string_view text) override { Statuses.emplace_back(text); }
  void ConnectCode(std::int32_t code) override { Statuses.push_back("#" + std::to_string(code)); }
  std::vector<std::string> Statuses;
};

MailSettings QuickSettings() {
  MailSettings settings;
  settings.Tls = TlsPolicy::kOff;
  for (auto* wait : {&settings.Greeting, &settings.Hello, &settings.Mail, &settings.Rcpt,
                     &settings.Data, &settings.DataEnd, &settings.Quit}) {
    *wait = std::chrono::seconds(2);
  }
  return settings;
}

MailMessage MessageTo(std::string recipient, std::string_view body = "Hi") {
  MailMessage message;
  message.Envelope.Sender = "ann@example.org";
  message.Envelope.ToText = recipient;
  message.Envelope.Recipients = CutRecipients(recipient);
  message.Envelope.Subject = "Hello";
  message.Body = body;
  return message;
}

// The lines the peer received, the EHLO's argument left out.
Lines Commands(ScriptedSmtpPeer& peer) {
  Lines lines = peer.Lines();
  for (std::string& line : lines) {
    if (line.starts_with("EHLO ")) line.resize(4);
  }
  return lines;
}

// One session carries several messages: a refused transaction is ended with RSET, an
// accepted one is followed by MAIL at once, and QUIT comes once, at Close.
TEST(MailSubmission, SendsSeveralMessagesOverOneSession) {
  ScriptedSmtpPeer peer({{"RCPT", {Say("550 5.1.1 no such user")}}});
  Recorder events;
  SecretMasks masks;
  MailSubmission submission(QuickSettings(), events, masks);
  ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());

  const SubmissionResult refused =
      submission.Send(MessageTo("nobody@example.org"), AfterMessage::kMore);
  EXPECT_EQ(refused.BreakText, failure_text::kTo);
  EXPECT_EQ(refused.Kind, FailureKind::kPermanent);
  EXPECT_FALSE(refused.DotSent);
  EXPECT_TRUE(refused.Usable);

  for (const char* recipient : {"bob@example.org", "carl@example.org"}) {
    const SubmissionResult sent = submission.Send(MessageTo(recipient), AfterMessage::kMore);
    EXPECT_TRUE(sent.Succeeded()) << sent.Reason;
    EXPECT_TRUE(sent.DotSent);
    EXPECT_TRUE(sent.Usable);
  }
  EXPECT_TRUE(submission.Close().Succeeded());
  EXPECT_EQ(
      Commands(peer),
      (Lines{"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<nobody@example.org>", "RSET",
             "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "DATA", ".",
             "MAIL FROM:<ann@example.org>", "RCPT TO:<carl@example.org>", "DATA", ".", "QUIT"}));
  EXPECT_EQ(peer.Messages().size(), 2u);
  EXPECT_EQ(peer.Sessions(), 1);
}

// A batch sender learns whether the server may hold the message (the "." went out) and
// whether the connection can carry the next one.
// With the next message given, its MAIL, RCPT and DATA share the write of the "." (one
// round trip per message); its refusal is its own, and a Close before its Send drops it
// without completing it.
TEST(MailSubmission, SendsTheNextEnvelopeWithTheDot) {
  ScriptedSmtpPeer peer({{"EHLO", {Say("250-peer.test\r\n250 PIPELINING")}},
                         {"RCPT", {Say("250 ok"), Say("550 5.1.1 no such user")}},
                         {"DATA", {Say("354 go ahead"), Say("554 5.5.1 no valid recipients")}}});
  Recorder events;
  SecretMasks masks;
  MailSubmission submission(QuickSettings(), events, masks);
  ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
  const MailMessage first = MessageTo("bob@example.org");
  const MailMessage refused = MessageTo("nobody@example.org");
  const MailMessage third = MessageTo("carl@example.org");
  const MailMessage dropped = MessageTo("dan@example.org");

  EXPECT_TRUE(submission.Send(first, AfterMessage::kMore, &refused).Succeeded());
  const SubmissionResult result = submission.Send(refused, AfterMessage::kMore, &third);
  EXPECT_EQ(result.BreakText, failure_text::kTo);
  EXPECT_FALSE(result.DotSent);
  EXPECT_TRUE(submission.Send(third, AfterMessage::kMore, &dropped).Succeeded());
  EXPECT_TRUE(submission.Close().Succeeded());

  EXPECT_EQ(Commands(peer),
            (Lines{"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "DATA", ".",
                   "MAIL FROM:<ann@example.org>", "RCPT TO:<nobody@example.org>", "DATA", "RSET",
                   "MAIL FROM:<ann@example.org>", "RCPT TO:<carl@example.org>", "DATA", ".",
                   "MAIL FROM:<ann@example.org>", "RCPT TO:<dan@example.org>", "DATA"}));
  // The "." and the next envelope came in one piece.
  const std::string group =
      ".\r\nMAIL FROM:<ann@example.org>\r\nRCPT TO:<nobody@example.org>\r\nDATA\r\n";
  const std::vector<std::string>& receipts = peer.Receipts();
  EXPECT_TRUE(std::any_of(receipts.begin(), receipts.end(),
                          [&](const std::string& piece) { return piece.ends_with(group); }));
  // The message dropped at Close was never ended with a ".".
  EXPECT_EQ(peer.Messages().size(), 3u);
  EXPECT_EQ(peer.Messages().back(), "");
}

// A reply too many after the "." shifts the replies of the envelope sent with it: the
// message is not sent, the connection is given up, and the result says the acceptance
// before it is doubtful.
TEST(MailSubmission, RepliesOutOfStepAfterTheDotAreCaught) {
  ScriptedSmtpPeer peer({{"EHLO", {Say("250-peer.test\r\n250 PIPELINING")}},
                         {".", {Say("250 2.0.0 queued\r\n250 2.0.0 queued again")}}});
  Recorder events;
  SecretMasks masks;
  MailSubmission submission(QuickSettings(), events, masks);
  ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
  const MailMessage first = MessageTo("bob@example.org");
  const MailMessage second = MessageTo("carl@example.org");
  EXPECT_TRUE(submission.Send(first, AfterMessage::kMore, &second).Succeeded());
  const SubmissionResult result = submission.Send(second, AfterMessage::kMore);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_TRUE(result.OutOfStep);
  EXPECT_FALSE(result.Usable);
  EXPECT_EQ(result.Kind, FailureKind::kTemporary);  // not sent: worth a new try
  EXPECT_FALSE(result.DotSent);
  submission.Close();
  // The second message got its DATA's 354 but none of its text.
  ASSERT_EQ(peer.Messages().size(), 2u);
  EXPECT_EQ(peer.Messages().back(), "");
}

// An accepted message stands only once the replies after its 250 are in step: those to
// the next envelope sent with its ".", or NOOP's. One whose acceptance is doubtful may
// have been delivered (temporary, never a refusal, never sent again); the message after
// it, whose "." never went out, was not sent; and what the server says in step stands.
TEST(MailSubmission, AnAcceptanceIsSettledByTheRepliesAfterIt) {
  struct Case {
    const char* Name;
    PeerScript Script;
    bool Ahead;          // the second envelope goes with the first "."
    FailureKind First;   // the first message, settled
    FailureKind Second;  // the second, sent on the same submission
    bool SecondMayBeDelivered;
  };
  const auto catalogued = [](std::string_view name) { return FindHostileServer(name)->Script; };
  const FailureKind kSent = FailureKind::kNone;
  const FailureKind kTemporary = FailureKind::kTemporary;
  const std::vector<Case> cases = {
      {"in step, NOOP", catalogued("polite"), false, kSent, kSent, false},
      {"in step, ahead", WithOffers({}, {"PIPELINING"}), true, kSent, kSent, false},
      {"354 to RCPT", catalogued("batch(354_before_dot_reply)"), true, kTemporary, kTemporary,
       false},
      {"250 before the dot, ahead", catalogued("end_of_message(early_250_pipelining)"), true,
       kTemporary, kTemporary, false},
      {"250 before the dot, NOOP", catalogued("end_of_message(early_250)"), false, kTemporary,
       kTemporary, false},
      {"NOOP refused",
       {{"NOOP", {Say("554 5.7.1 message refused")}}},
       false,
       kTemporary,
       kTemporary,
       false},
      {"421 with the next 354", catalogued("batch(421_with_second_354)"), true, kSent, kTemporary,
       false},
      {"envelope ahead dropped", catalogued("batch(drops_envelope_after_dot)"), true, kSent,
       kTemporary, false},
      {"closed after the second dot", catalogued("batch(closes_after_second_dot)"), true, kSent,
       kTemporary, true},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    Recorder events;
    SecretMasks masks;
    MailSubmission submission(QuickSettings(), events, masks);
    ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded()) << test.Name;
    const MailMessage first = MessageTo("bob@example.org", "Hi Bob\r\nThe end.");
    const MailMessage second = MessageTo("carl@example.org");
    const SubmissionResult sent =
        submission.Send(first, AfterMessage::kMore, test.Ahead ? &second : nullptr);
    const SubmissionResult settled = sent.Succeeded() ? submission.Settle() : sent;
    EXPECT_EQ(settled.Kind, test.First) << test.Name << ": " << settled.Reason;
    if (test.First != kSent) {
      EXPECT_TRUE(settled.DotSent) << test.Name;
      EXPECT_TRUE(settled.Reason.ends_with("may have been delivered"))
          << test.Name << ": " << settled.Reason;
    }
    const SubmissionResult next = submission.Send(second, AfterMessage::kQuit);
    const SubmissionResult closed = submission.Close();
    const SubmissionResult last = next.Succeeded() ? closed : next;
    EXPECT_EQ(last.Kind, test.Second) << test.Name << ": " << last.Reason;
    EXPECT_EQ(last.DotSent, test.SecondMayBeDelivered) << test.Name << ": " << last.Reason;
    if (std::string_view(test.Name) == "envelope ahead dropped") {
      EXPECT_TRUE(settled.AheadUnanswered);
    }
    if (std::string_view(test.Name) == "in step, NOOP") {
      const Lines& lines = peer.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "NOOP"), lines.end());
    }
  }
}

TEST(MailSubmission, FailuresTellWhetherTheDotWentOutAndTheConnectionLasts) {
  PeerAction hangUp = HangUp();
  struct Case {
    const char* Name;
    PeerScript Script;
    std::string_view Failure;
    bool DotSent;
    bool Usable;
  };
  const std::vector<Case> cases = {
      {"550 to MAIL", {{"MAIL", {Say("550 no")}}}, failure_text::kFrom, false, true},
      {"421 to MAIL", {{"MAIL", {Say("421 closing")}}}, failure_text::kFrom, false, false},
      {"closed at RCPT", {{"RCPT", {hangUp}}}, failure_text::kTo, false, false},
      {"554 to DATA", {{"DATA", {Say("554 no")}}}, failure_text::kHead, false, true},
      {"554 to the dot", {{".", {Say("554 refused")}}}, failure_text::kBody, true, true},
      {"closed at the dot", {{".", {hangUp}}}, failure_text::kBody, true, false},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer(test.Script);
    Recorder events;
    SecretMasks masks;
    MailSubmission submission(QuickSettings(), events, masks);
    ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded()) << test.Name;
    const SubmissionResult result =
        submission.Send(MessageTo("bob@example.org"), AfterMessage::kMore);
    EXPECT_EQ(result.BreakText, test.Failure) << test.Name;
    EXPECT_EQ(result.DotSent, test.DotSent) << test.Name;
    EXPECT_EQ(result.Usable, test.Usable) << test.Name;
    submission.Close();
  }
}

// The Message-ID header of a message as received.
std::string MessageIdOf(const std::string& message) {
  const std::string field = "\r\nMessage-ID: <";
  const std::size_t start = message.find(field);
  const std::size_t end = message.find(">\r\n", start);
  if (start == std::string::npos || end == std::string::npos) return "(none)";
  return message.substr(start + field.size(), end - start - field.size());
}

MailSettings DsnSettings() {
  MailSettings settings = QuickSettings();
  settings.DsnNotify = "SUCCESS,FAILURE";
  settings.DsnReturn = "HDRS";
  return settings;
}

// RET and ENVID go on MAIL, NOTIFY on every RCPT, blind recipients included, step by step
// and pipelined, and for an envelope sent ahead with the previous "."; each ENVID is its
// own message's Message-ID.
TEST(MailSubmission, AsksForDeliveryNoticesWhereTheServerOffersDsn) {
  for (const char* offer : {"250 DSN", "250-DSN\r\n250 PIPELINING"}) {
    ScriptedSmtpPeer peer({{"EHLO", {Say("250-peer.test\r\n" + std::string(offer))}}});
    Recorder events;
    SecretMasks masks;
    MailSubmission submission(DsnSettings(), events, masks);
    ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded()) << offer;
    const MailMessage first = MessageTo("bob@example.org, bcc:carl@example.org");
    const MailMessage second = MessageTo("dan@example.org");
    EXPECT_TRUE(submission.Send(first, AfterMessage::kMore, &second).Succeeded()) << offer;
    EXPECT_TRUE(submission.Send(second, AfterMessage::kQuit).Succeeded()) << offer;
    submission.Close();

    const std::vector<std::string>& messages = peer.Messages();
    ASSERT_EQ(messages.size(), 2u) << offer;
    const std::string notify = " NOTIFY=SUCCESS,FAILURE";
    EXPECT_EQ(
        Commands(peer),
        (Lines{"EHLO", "MAIL FROM:<ann@example.org> RET=HDRS ENVID=" + MessageIdOf(messages[0]),
               "RCPT TO:<bob@example.org>" + notify, "RCPT TO:<carl@example.org>" + notify, "DATA",
               ".", "MAIL FROM:<ann@example.org> RET=HDRS ENVID=" + MessageIdOf(messages[1]),
               "RCPT TO:<dan@example.org>" + notify, "DATA", ".", "QUIT"}))
        << offer;
    EXPECT_NE(MessageIdOf(messages[0]), MessageIdOf(messages[1]));
  }
}

// A server without DSN gets the mail without the parameters, after one warning per
// connection; with DORVANE_DSN_REQUIRED=1 it gets no MAIL at all.
TEST(MailSubmission, ServerWithoutDsnWarnsOnceOrFailsWhenDsnIsRequired) {
  {
    ScriptedSmtpPeer peer;
    Recorder events;
    SecretMasks masks;
    MailSubmission submission(DsnSettings(), events, masks);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
    EXPECT_TRUE(submission.Send(MessageTo("bob@example.org"), AfterMessage::kMore).Succeeded());
    EXPECT_TRUE(submission.Send(MessageTo("carl@example.org"), AfterMessage::kQuit).Succeeded());
    submission.Close();
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings,
              "dorvane: warning: the server does not offer DSN: the mail is sent without what "
              "DORVANE_DSN_NOTIFY and DORVANE_DSN_RETURN ask for (DORVANE_DSN_REQUIRED=1 would "
              "fail it)\n");
    EXPECT_EQ(
        Commands(peer),
        (Lines{"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>", "DATA", ".",
               "MAIL FROM:<ann@example.org>", "RCPT TO:<carl@example.org>", "DATA", ".", "QUIT"}));
  }
  ScriptedSmtpPeer peer;
  Recorder events;
  MailSettings settings = DsnSettings();
  settings.DsnRequired = true;
  SecretMasks masks;
  MailSubmission submission(std::move(settings), events, masks);
  ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
  const SubmissionResult result =
      submission.Send(MessageTo("bob@example.org"), AfterMessage::kQuit);
  EXPECT_EQ(result.BreakText, failure_text::kFrom);
  EXPECT_EQ(result.Kind, FailureKind::kPermanent);
  EXPECT_EQ(result.Reason, "the server does not offer DSN, and DORVANE_DSN_REQUIRED=1");
  submission.Close();
  EXPECT_EQ(Commands(peer), (Lines{"EHLO", "QUIT"}));
}

// A blind recipient gets the mail and is named nowhere in it; with only blind ones the
// To header names no one.
TEST(MailSubmission, BlindRecipientsStayOutOfTheMessage) {
  struct Case {
    const char* To;
    Lines Rcpts;
    const char* ToHeader;
  };
  const std::vector<Case> cases = {
      {"Bob <bob@example.org>, bcc:carl@example.org; bcc: Dan <dan@example.org>",
       {"RCPT TO:<bob@example.org>", "RCPT TO:<carl@example.org>", "RCPT TO:<dan@example.org>"},
       "\r\nTo: Bob <bob@example.org>\r\n"},
      {"bcc:carl@example.org, BCC:dan@example.org",
       {"RCPT TO:<carl@example.org>", "RCPT TO:<dan@example.org>"},
       "\r\nTo: undisclosed-recipients:;\r\n"},
  };
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer;
    Recorder events;
    SecretMasks masks;
    MailSubmission submission(QuickSettings(), events, masks);
    ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
    EXPECT_TRUE(submission.Send(MessageTo(test.To), AfterMessage::kQuit).Succeeded()) << test.To;
    submission.Close();
    Lines rcpts;
    for (const std::string& line : peer.Lines()) {
      if (line.starts_with("RCPT")) rcpts.push_back(line);
    }
    EXPECT_EQ(rcpts, test.Rcpts) << test.To;
    ASSERT_EQ(peer.Messages().size(), 1u) << test.To;
    const std::string& message = peer.Messages()[0];
    EXPECT_NE(message.find(test.ToHeader), std::string::npos) << message;
    for (const char* hidden : {"carl", "dan", "Dan", "bcc:", "BCC:"}) {
      EXPECT_EQ(message.find(hidden), std::string::npos) << hidden << " in\n" << message;
    }
  }
}

// DORVANE_EHLO is the name declared, and the Message-ID's domain for a sender without one.
TEST(MailSubmission, GreetsWithTheNameSet) {
  ScriptedSmtpPeer peer;
  Recorder events;
  MailSettings settings = QuickSettings();
  settings.Ehlo = "client.example.net";
  SecretMasks masks;
  MailSubmission submission(std::move(settings), events, masks);
  ASSERT_TRUE(submission.Open(peer.Address(), 25, {}).Succeeded());
  MailMessage domainless = MessageTo("bob@example.org");
  domainless.Envelope.Sender = "ann";
  EXPECT_TRUE(submission.Send(MessageTo("bob@example.org"), AfterMessage::kMore).Succeeded());
  EXPECT_TRUE(submission.Send(domainless, AfterMessage::kQuit).Succeeded());
  submission.Close();
  EXPECT_EQ(peer.Lines().front(), "EHLO client.example.net");
  ASSERT_EQ(peer.Messages().size(), 2u);
  EXPECT_TRUE(MessageIdOf(peer.Messages()[0]).ends_with("@example.org"));
  EXPECT_TRUE(MessageIdOf(peer.Messages()[1]).ends_with("@client.example.net"));
}

// Nothing reaches a server before the envelope is checked: an empty sender field would
// be the null sender, which has no use in a submission.
TEST(MailSubmission, EnvelopeIsCheckedBeforeConnecting) {
  struct Case {
    const char* Sender;
    const char* Recipients;
    std::string_view Failure;
  };
  const std::vector<Case> cases = {
      {"", "bob@example.org", failure_text::kFrom},
      {" \t ", "bob@example.org", failure_text::kFrom},
      {"ann@example.org", "", failure_text::kTo},
      {"ann@example.org", "bcc:", failure_text::kTo},
      {"ann@example.org> NOTIFY=SUCCESS", "bob@example.org", failure_text::kFrom},
      {"ann@example.org", "bob@example.org, a\r\nRSET", failure_text::kTo},
      {"ann@example.org", "bob@example.org, bcc:a> NOTIFY=NEVER", failure_text::kTo},
  };
  for (const Case& test : cases) {
    MailEnvelope envelope;
    envelope.Sender = test.Sender;
    envelope.Recipients = CutRecipients(test.Recipients);
    const SubmissionResult result = MailSubmission::CheckEnvelope(envelope);
    EXPECT_EQ(result.BreakText, test.Failure) << test.Sender;
    EXPECT_EQ(result.Kind, FailureKind::kAddress) << test.Sender;
  }
}

}  // namespace
}  // namespace dorvane
