// The envelope step of MailSubmission over the scripted peer: the addresses as the
// envelope carries them and their checks before connecting, what MAIL FROM declares, and
// the envelope pipelined in one write or sent step by step.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/SubmissionRun.h"

namespace dorvane {
namespace {

using namespace testing;  // the scripted peer, its steps and the mail runner

using SubmissionEnvelopeTest = SubmissionTest;

// Each To text is checked in three places that must agree: the RCPT commands the peer received,
// the statuses reported to the caller and the To header inside the message. The envelope carries
// the bare mailbox, while the statuses and the header keep the display name.
TEST_F(SubmissionEnvelopeTest, CutsTrimsAndSkipsRecipients) {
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
    MailValues values = To(peer);
    values.To = test.To;
    const MailRun run = RunMail(values);
    Lines rcpt;
    for (const std::string& line : peer.Lines()) {
      if (line.starts_with("RCPT")) rcpt.push_back(line);
    }
    EXPECT_EQ(rcpt, test.Rcpt) << test.To;
    std::vector<Bytes> checked;
    for (const Bytes& status : run.Statuses) {
      // 15 is the length of "Check RCPT To: ", so what remains is the recipient as the status
      // shows it.
      if (status.starts_with("Check RCPT To: ")) checked.push_back(status.substr(15));
    }
    EXPECT_EQ(checked, test.Checked) << test.To;
    EXPECT_TRUE(run.Accepted) << test.To;
    // The header lists the same recipients, joined with ", " whatever was typed between.
    Bytes header = "\r\nTo:";
    for (const Bytes& recipient : test.Checked)
      header += (header.ends_with(':') ? " " : ", ") + recipient;
    EXPECT_NE(peer.DataContent().find(header + "\r\n"), std::string::npos) << test.To;
  }
}

TEST_F(SubmissionEnvelopeTest, TakesTheMailboxFromTheValueAsGiven) {
  struct Case {
    Bytes From;
    Bytes To;
    Lines Envelope;
  };
  // Blanks around the value and inside the angle brackets are dropped, but a blank inside a quoted
  // local part belongs to the address and stays. "<>" is the empty sender that SMTP allows for
  // mail such as bounces, so it must pass, unlike a sender field with nothing in it.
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
    MailValues values = To(peer);
    values.From = test.From;
    values.To = test.To;
    const MailRun run = RunMail(values);
    // The range below reaches up to the third line, so a shorter dialogue has to stop the test
    // before the iterators are formed.
    ASSERT_GE(peer.Lines().size(), 3u) << test.From;
    EXPECT_EQ(Lines(peer.Lines().begin() + 1, peer.Lines().begin() + 3), test.Envelope)
        << test.From;
    // Status 0 is "Connect to server...". The sender follows with its outer blanks and display
    // name, although the envelope has lost both.
    EXPECT_EQ(run.Statuses[1], "Check MAIL From: " + test.From)
        << "the status shows the value as given";
    EXPECT_TRUE(run.Accepted) << test.From;
  }
}

// An address that could carry a parameter or a command into the envelope, and a To text
// without any recipient, end the send before a connection is made.
TEST_F(SubmissionEnvelopeTest, AddressesAreCheckedBeforeConnecting) {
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
    MailValues values = To(peer);
    values.From = test.From;
    values.To = test.To;
    const MailRun run = RunMail(values);
    // No session and no status together show that the check comes before even "Connect to
    // server..." is reported.
    EXPECT_EQ(peer.Sessions(), 0) << test.Reason;
    EXPECT_EQ(run.BreakText, test.Failure) << test.Reason;
    EXPECT_TRUE(run.Statuses.empty()) << test.Reason;
    EXPECT_EQ(run.Kind, FailureKind::kAddress) << test.Reason;
    EXPECT_EQ(run.Reason, test.Reason);
  }
}

// The match is on a whole receipt: bytes that arrived in two parts, or with something before or
// after them, do not count.
bool HasReceipt(ScriptedSmtpPeer& peer, std::string_view bytes) {
  const std::vector<std::string>& receipts = peer.Receipts();
  return std::find(receipts.begin(), receipts.end(), bytes) != receipts.end();
}

TEST_F(SubmissionEnvelopeTest, PipeliningPutsTheEnvelopeAndDataInOneWriteAndQuitBesideTheDot) {
  const std::string envelope =
      "MAIL FROM:<ann@example.org>\r\nRCPT TO:<bob@example.org>\r\n"
      "RCPT TO:<carl@example.org>\r\nDATA\r\n";
  for (const bool pipelining : {true, false}) {
    // The offer is the only difference between the two runs, so a difference in how the commands
    // arrive comes from PIPELINING alone.
    ScriptedSmtpPeer peer({{"EHLO", {Offers(pipelining ? Lines{"PIPELINING"} : Lines{})}}});
    MailValues values = To(peer);
    values.To = "bob@example.org, carl@example.org";
    const MailRun run = RunMail(values);
    EXPECT_TRUE(run.Accepted) << pipelining;
    EXPECT_EQ(Commands(peer),
              (Lines{"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
                     "RCPT TO:<carl@example.org>", "DATA", ".", "QUIT"}))
        << pipelining;
    // Comparing with the flag checks both directions: the group must arrive as one receipt with
    // the extension and must not without it.
    EXPECT_EQ(HasReceipt(peer, envelope), pipelining);
    // Without the extension every command waits for the reply before it.
    EXPECT_EQ(peer.Receipts().back().ends_with(".\r\nQUIT\r\n"), pipelining)
        << peer.Receipts().back();
    // A smaller group, say MAIL with one RCPT, would not equal the envelope text above and would
    // pass unnoticed, so each receipt is also searched for a RCPT behind a MAIL.
    if (!pipelining) {
      for (const std::string& receipt : peer.Receipts()) {
        EXPECT_FALSE(receipt.starts_with("MAIL") && receipt.find("RCPT") != std::string::npos);
      }
    }
    EXPECT_EQ(run.Statuses, (std::vector<Bytes>{
                                "Connect to server...", "Check MAIL From: ann@example.org",
                                "Check RCPT To: bob@example.org", "Check RCPT To: carl@example.org",
                                "Send head", "Send body", "Close connection"}));
    // The text of the accepting reply is kept even when QUIT went out beside the dot and its reply
    // came right behind.
    EXPECT_EQ(run.ServerText, "250 2.0.0 queued\r\n");
  }
}

// Pipelined or not, the first refused step decides with the same text, statuses and
// server text, and a mail with a refused recipient reaches nobody.
TEST_F(SubmissionEnvelopeTest, PipelinedRefusalsEndLikeStepByStepOnesAndDeliverNothing) {
  struct Case {
    const char* Name;
    PeerScript Script;
    const char* Failure;
    Lines StepByStep;  // the commands received without PIPELINING
    Lines Pipelined;   // and with it
  };
  // With PIPELINING these five lines have reached the peer before the first refusal is read, so
  // each pipelined expectation starts with the whole group. Step by step, the dialogue stops at
  // the refused command.
  const Lines group = {"EHLO", "MAIL FROM:<ann@example.org>", "RCPT TO:<bob@example.org>",
                       "RCPT TO:<carl@example.org>", "DATA"};
  const auto plus = [&group](Lines tail) {
    Lines lines = group;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  };
  // Where the sender is refused, the script also answers both RCPT commands and DATA, because the
  // pipelined run has already sent them and their replies must be read before QUIT. What follows
  // the group depends on the reply to DATA: after a refusal the server still expects commands, so
  // QUIT can be sent; after an acceptance it would read QUIT as message text.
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
    // Filled by the first pass, which runs without PIPELINING, and compared with in the second.
    // The order false, true matters only for the names: the reference must be the step-by-step
    // run.
    std::optional<MailRun> stepByStep;
    for (const bool pipelining : {false, true}) {
      PeerScript script = test.Script;
      // The case's own script stays as it is; each pass sets the EHLO reply in a copy.
      script["EHLO"] = {Offers(pipelining ? Lines{"PIPELINING"} : Lines{})};
      ScriptedSmtpPeer peer(script);
      MailValues values = To(peer);
      values.To = "bob@example.org, carl@example.org";
      const MailRun run = RunMail(values);
      const std::string name = std::string(test.Name) + (pipelining ? ", pipelined" : "");
      EXPECT_EQ(Commands(peer), pipelining ? test.Pipelined : test.StepByStep) << name;
      EXPECT_EQ(run.BreakText, test.Failure) << name;
      // This matters most where DATA was accepted after a refused recipient: the server is then
      // waiting for a message, and not one byte of it may be sent.
      EXPECT_TRUE(peer.DataContent().empty()) << name;
      if (std::string_view(test.Failure) == "Break from TO-sending") {
        EXPECT_TRUE(run.Reason.ends_with("; nobody received the mail")) << name;
      }
      // Kind and reason are compared too, so a caller cannot tell from the result whether the
      // envelope was pipelined.
      if (stepByStep) {
        EXPECT_EQ(run.Statuses, stepByStep->Statuses) << name;
        EXPECT_EQ(run.ServerText, stepByStep->ServerText) << name;
        EXPECT_EQ(run.Kind, stepByStep->Kind) << name;
        EXPECT_EQ(run.Reason, stepByStep->Reason) << name;
      }
      stepByStep = run;
    }
  }
}

// What MAIL FROM declares, each only with 8-bit content and the server's extension; a
// non-ASCII address the server cannot take fails before MAIL.
TEST_F(SubmissionEnvelopeTest, MailFromDeclaresEightBitBodyAndUtf8AddressesWhereOffered) {
  struct Case {
    const char* Name;
    Lines Offered;
    Bytes From, To, Body;
    const char* MailLine;  // nullptr: the send fails before MAIL
  };
  // The declarations follow from different parts of the mail: BODY=8BITMIME from the content,
  // SMTPUTF8 from any address, so a non-ASCII recipient adds it to MAIL although the sender is
  // ASCII. An 8-bit body without the offer is still sent, just undeclared, whereas a non-ASCII
  // address without SMTPUTF8 ends the send. The literals are split before "e" because a hex escape
  // takes every hex digit that follows, and "\x9Fe" would be read as one escape.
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
  // The cause is looked for in the trace on stderr, so tracing has to be on before the mails run.
  setenv("DORVANE_TRACE", "1", 1);
  for (const Case& test : cases) {
    ScriptedSmtpPeer peer({{"EHLO", {Offers(test.Offered)}}});
    MailValues values = To(peer);
    values.From = test.From;
    values.To = test.To;
    values.Body = test.Body;
    ::testing::internal::CaptureStderr();
    const MailRun run = RunMail(values);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const Lines commands = Commands(peer);
    if (test.MailLine != nullptr) {
      ASSERT_GE(commands.size(), 2u) << test.Name;
      EXPECT_EQ(commands[1], test.MailLine) << test.Name;
      EXPECT_TRUE(run.Accepted) << test.Name;
    } else {
      // The offer is known only after EHLO, so this failure, unlike a malformed address, comes
      // with the connection open and ends with QUIT. In the pipelined case it must also come
      // before the group is written, or MAIL would show up here.
      EXPECT_EQ(commands, (Lines{"EHLO", "QUIT"})) << test.Name;
      EXPECT_EQ(run.BreakText, "Break from FROM-sending") << test.Name;
      EXPECT_EQ(run.Kind, FailureKind::kPermanent) << test.Name;
      EXPECT_NE(trace.find("is not ASCII and the server does not offer SMTPUTF8"),
                std::string::npos)
          << test.Name << "\n"
          << trace;
    }
  }
}

// The figure after " SIZE=" in a MAIL line; -1 without one.
long long DeclaredSize(const std::string& mailLine) {
  const std::size_t at = mailLine.find(" SIZE=");
  // 6 is the length of " SIZE=", and the conversion stops at the first character that is not a
  // digit, so a parameter after the figure does no harm: " SIZE=300 BODY=8BITMIME" gives 300.
  return at == std::string::npos ? -1 : std::stoll(mailLine.substr(at + 6));
}

// A limit the message is over fails the send before MAIL; "SIZE" alone or "SIZE 0" set
// no limit, and the size is declared all the same.
TEST_F(SubmissionEnvelopeTest, MessageOverTheServersSizeLimitFailsBeforeMail) {
  struct Case {
    const char* Offered;
    bool Sent;
  };
  setenv("DORVANE_TRACE", "1", 1);
  for (const Case& test : {Case{"SIZE 100", false}, Case{"SIZE", true}, Case{"SIZE 0", true},
                           Case{"SIZE 100000", true}}) {
    // PIPELINING is offered as well, so the size has to be checked before the envelope group is
    // built and sent, not when the reply to MAIL is read.
    ScriptedSmtpPeer peer({{"EHLO", {Offers({test.Offered, "PIPELINING"})}}});
    MailValues values = To(peer);
    // The body alone is twice the limit of 100, and the whole message stays far below 100000, so
    // the outcome does not hang on the exact length of the headers.
    values.Body = Bytes(200, 'x');
    ::testing::internal::CaptureStderr();
    const MailRun run = RunMail(values);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const Lines commands = Commands(peer);
    if (test.Sent) {
      EXPECT_TRUE(run.Accepted) << test.Offered;
      ASSERT_GE(commands.size(), 2u);
      // The declared figure must be the exact number of bytes that arrive as message content,
      // headers and line ends included. A line without SIZE gives -1 and fails here, so this also
      // proves that a bare "SIZE" and "SIZE 0" still lead to a declaration.
      EXPECT_EQ(DeclaredSize(commands[1]), static_cast<long long>(peer.DataContent().size()))
          << test.Offered;
      continue;
    }
    EXPECT_EQ(commands, (Lines{"EHLO", "QUIT"})) << test.Offered;
    EXPECT_EQ(run.BreakText, "Break from FROM-sending");
    EXPECT_EQ(run.Kind, FailureKind::kPermanent);
    const std::size_t at = trace.find("the message is ");
    ASSERT_NE(at, std::string::npos) << trace;
    // Cuts the message out of the trace up to its line end, so that the ending can be compared
    // exactly.
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(" bytes, over the server's limit of 100 bytes")) << line;
    // 15 is the length of "the message is ", which puts the figure first. It has to exceed 200
    // because the headers count as well as the 200 bytes of body.
    EXPECT_GT(std::stoll(line.substr(15)), 200) << line;
  }
}

}  // namespace
}  // namespace dorvane
