#include "smtp/SmtpSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TranscriptStream.h"

namespace dorvane {
namespace {

using namespace testing;  // the transcript stream and its turns
using Lines = std::vector<std::string>;

// A session over a transcript; the stream stays owned by the session's transport.
struct Dialogue {
  explicit Dialogue(std::vector<ServerTurn> turns, bool trace = false)
      : Session(Settings, Trace(trace, Masks)) {
    auto owned = std::make_unique<TranscriptStream>(std::move(turns));
    Stream = owned.get();
    Session.Open(std::move(owned));
  }
  SessionSettings Settings;
  SecretMasks Masks;
  SmtpSession Session;
  TranscriptStream* Stream;
};

TEST(SmtpSession, EachStepSendsItsCommandAndJudgesItsReply) {
  Dialogue d({
      After("", "220 ready"),
      After("EHLO ", "250-peer\r\n250-SIZE 100\r\n250 AUTH LOGIN"),
      After("AUTH LOGIN", "334 VXNlcm5hbWU6"),
      After("dXNlcg==", "334 UGFzc3dvcmQ6"),
      After("cGFzcw==", "235 ok"),
      After("MAIL FROM:<a@x.org>", "250 ok"),
      After("RCPT TO:<b@y.org>", "251 will forward"),
      After("DATA", "354 go"),
      After(".", "250 queued"),
      After("QUIT", "221 bye"),
  });
  SmtpSession& s = d.Session;
  EXPECT_EQ(s.Greeting().Code, 220);
  EXPECT_TRUE(s.Hello().Expected);
  EXPECT_TRUE(s.Extensions().Has("SIZE"));
  EXPECT_TRUE(s.AuthLogin().Expected);
  EXPECT_TRUE(s.AuthLoginUser("user").Expected);
  EXPECT_TRUE(s.AuthLoginPassword("pass").Expected);
  EXPECT_TRUE(s.Mail("a@x.org").Expected);
  EXPECT_TRUE(s.Rcpt("b@y.org").Expected);
  EXPECT_TRUE(s.Data().Expected);
  s.Message().Write("Hi\r\n");
  const Reply end = s.EndData(true);
  EXPECT_TRUE(end.Expected);
  s.Quit();
  EXPECT_EQ(s.Last()->Text, "250 queued\r\n");  // QUIT's reply is not the dialogue's
  const Lines& lines = d.Stream->Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
            (Lines{"AUTH LOGIN", "dXNlcg==", "cGFzcw==", "MAIL FROM:<a@x.org>", "RCPT TO:<b@y.org>",
                   "DATA", "Hi", ".", "QUIT"}));
  EXPECT_TRUE(d.Stream->Finished());
}

TEST(SmtpSession, ExpectedCodesPerStep) {
  struct Case {
    const char* Name;
    std::vector<ServerTurn> Turns;
    Reply (*Step)(SmtpSession&);
    bool Expected;
  };
  const std::vector<Case> cases = {
      {"greeting 220", {After("", "220 hi")}, [](SmtpSession& s) { return s.Greeting(); }, true},
      {"greeting 554", {After("", "554 no")}, [](SmtpSession& s) { return s.Greeting(); }, false},
      {"greeting 2xx but not 220",
       {After("", "250 hi")},
       [](SmtpSession& s) { return s.Greeting(); },
       false},
      {"AUTH LOGIN accepted at once",
       {After("AUTH LOGIN", "235 ok")},
       [](SmtpSession& s) { return s.AuthLogin(); },
       false},
      {"DATA 250", {After("DATA", "250 ok")}, [](SmtpSession& s) { return s.Data(); }, false},
      {"MAIL 4xx",
       {After("MAIL ", "451 later")},
       [](SmtpSession& s) { return s.Mail("a"); },
       false},
  };
  for (const Case& test : cases) {
    Dialogue d(test.Turns);
    const Reply reply = test.Step(d.Session);
    EXPECT_TRUE(reply.Present()) << test.Name;
    EXPECT_EQ(reply.Expected, test.Expected) << test.Name;
  }
}

TEST(SmtpSession, HeloOnlyAfterEhloIsRefusedOutright) {
  for (const char* refusal : {"502 no", "421 busy"}) {
    Dialogue d({After("EHLO ", refusal), After("HELO ", "250 hi")});
    const Reply hello = d.Session.Hello();
    const bool outright = refusal[0] == '5';
    EXPECT_EQ(hello.Expected, outright) << refusal;
    EXPECT_EQ(d.Stream->Lines().size(), outright ? 2u : 1u) << refusal;
  }
}

// Bytes that arrive before a command was sent answer nothing of ours: the command is not
// sent and the step fails as a protocol error.
TEST(SmtpSession, RefusesRepliesThatCameBeforeTheirCommand) {
  {  // everything at once, nothing read: only the greeting is taken
    Dialogue d({After("", "220 hi\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 ok\r\n")});
    EXPECT_TRUE(d.Session.Greeting().Expected);
    const Reply hello = d.Session.Hello();
    EXPECT_EQ(hello.Missing, NoReply::kEarly);
    EXPECT_FALSE(hello.Expected);
    EXPECT_TRUE(d.Stream->Lines().empty());
  }
  {  // "250" in the same write as "354": the final "." is never sent
    Dialogue d({After("DATA", "354 go\r\n250 ok"), After(".", "554 rejected")});
    EXPECT_TRUE(d.Session.Data().Expected);
    d.Session.Message().Write("Hi\r\n");
    EXPECT_EQ(d.Session.EndData(true).Missing, NoReply::kEarly);
    EXPECT_EQ(d.Stream->Lines(), (Lines{"DATA", "Hi"}));  // the message went out, "." did not
  }
  {  // the same, the early bytes in a write of their own
    Dialogue d({After("DATA", "354 go"), AlsoSays("250 ok\r\n"), After(".", "554 rejected")});
    EXPECT_TRUE(d.Session.Data().Expected);
    EXPECT_EQ(d.Session.EndData(true).Missing, NoReply::kEarly);
    EXPECT_EQ(d.Stream->Lines(), Lines{"DATA"});
  }
}

// Each reply answers the command at the head of those sent; one that cannot answer it
// at all shows the replies out of step. A 421 may come at any time, even unasked.
TEST(SmtpSession, RepliesThatCannotAnswerTheirCommandAreOutOfStep) {
  struct Case {
    const char* Name;
    std::vector<ServerTurn> Turns;
    Reply (*Step)(SmtpSession&);
    bool InStep;
  };
  const auto endOfMessage = [](SmtpSession& s) {
    s.Data();
    s.Message().Write("Hi\r\n");
    return s.EndData(false);
  };
  const std::vector<Case> cases = {
      {"550 to MAIL", {After("MAIL ", "550 no")}, [](SmtpSession& s) { return s.Mail("a"); }, true},
      {"354 to MAIL",
       {After("MAIL ", "354 go")},
       [](SmtpSession& s) { return s.Mail("a"); },
       false},
      {"354 to RCPT",
       {After("RCPT ", "354 go")},
       [](SmtpSession& s) { return s.Rcpt("b"); },
       false},
      {"250 to DATA", {After("DATA", "250 ok")}, [](SmtpSession& s) { return s.Data(); }, false},
      {"221 to the dot", {After("DATA", "354 go"), After(".", "221 bye")}, endOfMessage, false},
      {"554 to the dot", {After("DATA", "354 go"), After(".", "554 no")}, endOfMessage, true},
      {"554 to NOOP", {After("NOOP", "554 no")}, [](SmtpSession& s) { return s.Noop(); }, false},
      {"421 to NOOP", {After("NOOP", "421 bye")}, [](SmtpSession& s) { return s.Noop(); }, true},
  };
  for (const Case& test : cases) {
    Dialogue d(test.Turns);
    const Reply reply = test.Step(d.Session);
    EXPECT_TRUE(reply.Present()) << test.Name;
    EXPECT_EQ(reply.InStep, test.InStep) << test.Name;
  }
  // A 421 that came unasked is the server closing: the command is not sent.
  Dialogue d({After("", "220 hi\r\n421 4.3.2 shutting down")});
  EXPECT_TRUE(d.Session.Greeting().Expected);
  const Reply mail = d.Session.Mail("a");
  EXPECT_EQ(mail.Code, 421);
  EXPECT_TRUE(mail.Present());
  EXPECT_TRUE(d.Stream->Lines().empty());
}

TEST(SmtpSession, QuitWaitsForNoReplyAfterATimedOutOne) {
  {
    Dialogue d({SilentAfter("MAIL FROM:<a>")});
    const Reply mail = d.Session.Mail("a");
    EXPECT_EQ(mail.Missing, NoReply::kTimedOut);
    d.Session.Quit();
    EXPECT_EQ(d.Stream->Log(), (Lines{"C: MAIL FROM:<a>", "S: (waited)", "C: QUIT"}));
  }
  {  // after a refusal QUIT's reply is still awaited
    Dialogue d({After("MAIL FROM:<a>", "550 no"), After("QUIT", "221 bye")});
    d.Session.Mail("a");
    d.Session.Quit();
    EXPECT_EQ(d.Stream->Log().back(), "S: 221 bye\r\n");
  }
}

TEST(SmtpSession, TraceNamesWhyThereIsNoReplyAndHidesCredentials) {
  Dialogue d({After("AUTH LOGIN", "334 VXNlcm5hbWU6"), SilentAfter("c2VjcmV0")}, true);
  ::testing::internal::CaptureStderr();
  d.Session.AuthLogin();
  const Reply user = d.Session.AuthLoginUser("secret");
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(user.Missing, NoReply::kTimedOut);
  EXPECT_EQ(trace,
            "dorvane: C: AUTH LOGIN\n"
            "dorvane: S: 334 VXNlcm5hbWU6\n"
            "dorvane: C: (credentials)\n"
            "dorvane: S: (no reply: timed out after 300 s)\n");
}

// A pipelined group goes out before any reply is read; one reply per command is read in
// order, the first refusal stays the dialogue's latest reply, and reading stops where a
// reply is missing.
TEST(SmtpSession, GroupIsOneWriteWithOneReplyPerCommandAndKeepsTheDecidingReply) {
  using Group = std::vector<SmtpSession::GroupCommand>;
  const auto wait = std::chrono::milliseconds(1000);
  {
    Dialogue d({After("MAIL FROM:<a> SIZE=5", "250 ok"), After("RCPT TO:<b>", "550 no b"),
                After("RCPT TO:<c>", "250 ok"), After("DATA", "354 go")});
    const std::vector<Reply> replies =
        d.Session.SendGroup(Group{{SmtpSession::MailLine("a", " SIZE=5"), 2, wait},
                                  {SmtpSession::RcptLine("b"), 2, wait},
                                  {SmtpSession::RcptLine("c"), 2, wait},
                                  {"DATA", 3, wait}});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ((std::vector<bool>{replies[0].Expected, replies[1].Expected, replies[2].Expected,
                                 replies[3].Expected}),
              (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(d.Session.Last()->Text, "550 no b\r\n");
    EXPECT_EQ(d.Stream->Log(),
              (Lines{"C: MAIL FROM:<a> SIZE=5", "C: RCPT TO:<b>", "C: RCPT TO:<c>", "C: DATA",
                     "S: 250 ok\r\n", "S: 550 no b\r\n", "S: 250 ok\r\n", "S: 354 go\r\n"}));
  }
  {  // a missing reply ends the reading: the replies after it cannot be told apart
    Dialogue d({After("MAIL FROM:<a>", "250 ok"), SilentAfter("RCPT TO:<b>")});
    const std::vector<Reply> replies = d.Session.SendGroup(
        Group{{"MAIL FROM:<a>", 2, wait}, {"RCPT TO:<b>", 2, wait}, {"DATA", 3, wait}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].Missing, NoReply::kTimedOut);
    EXPECT_EQ(d.Session.Last()->Missing, NoReply::kTimedOut);
  }
  {  // the server spoke first: nothing of the group is sent
    Dialogue d({After("", "220 hi\r\n250 ok\r\n")});
    EXPECT_TRUE(d.Session.Greeting().Expected);
    const std::vector<Reply> replies =
        d.Session.SendGroup(Group{{"MAIL FROM:<a>", 2, wait}, {"DATA", 3, wait}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Missing, NoReply::kEarly);
    EXPECT_TRUE(d.Stream->Lines().empty());
  }
}

// With PIPELINING, QUIT goes in the write of the final "." and is not sent again.
TEST(SmtpSession, QuitSharesTheWriteOfTheFinalDotWhenThePeerPipelines) {
  Dialogue d({After("EHLO ", "250-peer\r\n250 PIPELINING"), After("DATA", "354 go"),
              After("QUIT", "250 queued\r\n221 bye")});
  ASSERT_TRUE(d.Session.Hello().Expected);
  ASSERT_TRUE(d.Session.Data().Expected);
  d.Session.Message().Write("Hi\r\n");
  EXPECT_TRUE(d.Session.EndData(true).Expected);
  d.Session.Quit();
  EXPECT_EQ(d.Session.Last()->Text, "250 queued\r\n");
  const Lines& log = d.Stream->Log();
  EXPECT_EQ(Lines(log.end() - 4, log.end()),
            (Lines{"C: Hi", "C: .", "C: QUIT", "S: 250 queued\r\n221 bye\r\n"}))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(d.Stream->Finished());
}

// After DATA the message goes dot-stuffed, its line ends made CR LF, and ends on a line of
// its own before the "."; every message starts afresh. The as-they-are form hands the
// bytes over unchanged.
TEST(SmtpSession, TheDataStreamDoublesLeadingDotsAndEndsTheLastLine) {
  Dialogue d({After("DATA", "354 go"), After(".", "250 one"), After("DATA", "354 go"),
              After(".", "250 two"), After("DATA", "354 go"), After(".", "250 three")});
  ASSERT_TRUE(d.Session.Data().Expected);
  d.Session.Message().Write(".a\n..b\r\n.\rend");
  EXPECT_TRUE(d.Session.EndData(false).Expected);
  ASSERT_TRUE(d.Session.Data().Expected);
  d.Session.Message().Write(".x");
  EXPECT_TRUE(d.Session.EndData(false).Expected);
  ASSERT_TRUE(d.Session.Data().Expected);
  d.Session.Message(SmtpSession::MessageForm::kAsTheyAre).Write(".y\r\n");
  EXPECT_TRUE(d.Session.EndData(false).Expected);
  EXPECT_EQ(d.Stream->Lines(), (Lines{"DATA", "..a", "...b", "..", "end", ".", "DATA", "..x", ".",
                                      "DATA", ".y", "."}));
}

// BDAT: the envelope and a small message's only chunk go in one write, QUIT with them
// on a pipelining server; the replies come in order, the chunk's last.
TEST(SmtpSession, EnvelopeAndChunkShareOneWrite) {
  using Group = std::vector<SmtpSession::GroupCommand>;
  const auto wait = std::chrono::milliseconds(1000);
  Dialogue d({After("EHLO ", "250-peer\r\n250-PIPELINING\r\n250 CHUNKING"),
              After("QUIT", "250 sender ok\r\n250 rcpt ok\r\n250 queued\r\n221 bye")});
  ASSERT_TRUE(d.Session.Hello().Expected);
  ASSERT_TRUE(d.Session.Chunking());
  const Group group{{"MAIL FROM:<a>", 2, wait}, {"RCPT TO:<b>", 2, wait}};
  ASSERT_TRUE(d.Session.QueueGroup(group));
  d.Session.Chunks(7, 1 << 20, true).Write(".\r\nHi\r\n");
  EXPECT_TRUE(d.Session.EndChunks(true));
  EXPECT_TRUE(d.Session.LastChunkWentOut());
  EXPECT_EQ(d.Session.ReadGroup(group).size(), 2u);
  const std::vector<Reply> chunks = d.Session.ChunkReplies();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].Expected);
  d.Session.Quit();
  EXPECT_EQ(d.Session.Last()->Text, "250 queued\r\n");
  const Lines& log = d.Stream->Log();
  // The lone "." goes as it is: the chunk's size, not an end line, ends the message.
  EXPECT_EQ(Lines(log.end() - 7, log.end()),
            (Lines{"C: MAIL FROM:<a>", "C: RCPT TO:<b>", "C: BDAT 7 LAST", "C: .", "C: Hi",
                   "C: QUIT", "S: 250 sender ok\r\n250 rcpt ok\r\n250 queued\r\n221 bye\r\n"}))
      << ::testing::PrintToString(log);
}

// Without PIPELINING each chunk waits for the one before it to be taken; a refused chunk
// stops the message, and a message left open ends with a "BDAT 0 LAST" of its own.
TEST(SmtpSession, ChunksWaitForEachOtherWithoutPipeliningAndStopAtARefusal) {
  {
    Dialogue d({After("EHLO ", "250-peer\r\n250 CHUNKING"), After("ab", "250 1"),
                After("cd", "250 2"), After("e", "250 done")});
    ASSERT_TRUE(d.Session.Hello().Expected);
    d.Session.Chunks(11, 4, true).Write("ab\r\ncd\r\ne\r\n");
    EXPECT_TRUE(d.Session.EndChunks(false));
    const std::vector<Reply> chunks = d.Session.ChunkReplies();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(d.Session.Last()->Text, "250 done\r\n");
    const Lines& log = d.Stream->Log();
    EXPECT_EQ(Lines(log.end() - 9, log.end()),
              (Lines{"C: BDAT 4", "C: ab", "S: 250 1\r\n", "C: BDAT 4", "C: cd", "S: 250 2\r\n",
                     "C: BDAT 3 LAST", "C: e", "S: 250 done\r\n"}))
        << ::testing::PrintToString(log);
  }
  {
    Dialogue d({After("EHLO ", "250-peer\r\n250 CHUNKING"), After("ab", "554 no")});
    ASSERT_TRUE(d.Session.Hello().Expected);
    ChunkWriter& chunks = d.Session.Chunks(11, 4, true);
    chunks.Write("ab\r\ncd\r\ne\r\n");
    EXPECT_TRUE(chunks.Broken());
    d.Session.EndChunks(false);
    EXPECT_FALSE(d.Session.LastChunkWentOut());
    const std::vector<Reply> replies = d.Session.ChunkReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Code, 554);
    EXPECT_EQ(d.Stream->Lines().back(), "ab");
  }
  {
    Dialogue d({After("EHLO ", "250-peer\r\n250 CHUNKING"), After("Hi", "250 held"),
                After("BDAT 0 LAST", "250 queued")});
    ASSERT_TRUE(d.Session.Hello().Expected);
    d.Session.Chunks(4, 1 << 20, false).Write("Hi\r\n");
    d.Session.EndChunks(false);
    EXPECT_EQ(d.Session.ChunkReplies().size(), 1u);
    EXPECT_TRUE(d.Session.LastChunk(false).Expected);
    EXPECT_TRUE(d.Session.LastChunkWentOut());
    EXPECT_TRUE(d.Stream->Finished());
  }
  {  // the server spoke before the first chunk: nothing goes
    Dialogue d({After("", "220 hi\r\n421 bye\r\n")});
    EXPECT_TRUE(d.Session.Greeting().Expected);
    ChunkWriter& chunks = d.Session.Chunks(4, 10, true);
    chunks.Write("Hi\r\n");
    EXPECT_TRUE(chunks.Broken());
    const std::vector<Reply> replies = d.Session.ChunkReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Code, 421);
    EXPECT_TRUE(d.Stream->Lines().empty());
  }
}

// What a server offered over one stream says nothing of what it offers over the next.
TEST(SmtpSession, ExtensionsAreForgottenWhenTheStreamIsReplaced) {
  Dialogue d({After("EHLO ", "250-peer\r\n250 SIZE 10")});
  ASSERT_TRUE(d.Session.Hello().Expected);
  ASSERT_TRUE(d.Session.Extensions().Has("SIZE"));
  d.Session.Secure(platform::TlsOptions{});  // over a transcript the handshake cannot work
  EXPECT_FALSE(d.Session.Extensions().Has("SIZE"));
}

TEST(SmtpSession, OnlyAFullyQualifiedHostNameGreetsAsItIs) {
  const std::string literal = "[192.0.2.7]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mail.example.org", "mail.example.org"},
      {"vm", literal},  // no dot: no fully qualified domain
      {"laptop", literal},
      {"laptop.", literal},
      {".example.org", literal},
      {"my_pc.example.org", literal},
      {"", literal},
  };
  for (const auto& [hostName, greeting] : cases) {
    EXPECT_EQ(GreetingNameFor(hostName, literal), greeting) << '"' << hostName << '"';
  }
}

}  // namespace
}  // namespace dorvane
