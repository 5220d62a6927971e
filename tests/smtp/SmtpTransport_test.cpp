#include "smtp/SmtpTransport.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/TcpConnection.h"
#include "smtp/ServerExtensions.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/TranscriptStream.h"

namespace dorvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the scripted peer and its steps
using platform::ConnectOutcome;

ServerAddress Loopback(std::uint16_t port) { return {"127.0.0.1", port}; }

TEST(SmtpTransport, ReadsWholeRepliesAcrossWritesAndKeepsExtensions) {
  ScriptedSmtpPeer peer({
      {"GREETING", {SayInPieces({"220-peer.test\r\n", "22", "0 ready\r\n"}, 20ms)}},
      {"EHLO",
       {SayInPieces({"250-peer.test\r\n250-8BITMIME\r\n", "250-SIZE 1000\r\n250 STARTTLS\r\n"},
                    20ms)}},
  });
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s).Status, ConnectOutcome::kConnected);
  const Reply greeting = transport.ReadReply(2s);
  EXPECT_EQ(greeting.Code, 220);
  EXPECT_EQ(greeting.Text, "220-peer.test\r\n220 ready\r\n");
  transport.SendLine("EHLO client.test");
  const Reply hello = transport.ReadReply(2s);
  EXPECT_EQ(hello.Code, 250);
  ServerExtensions extensions;
  extensions.Keep(hello.Text);
  EXPECT_EQ(extensions.List(), (std::vector<Bytes>{"8BITMIME", "SIZE 1000", "STARTTLS"}));
  EXPECT_TRUE(extensions.Has("starttls"));
  EXPECT_TRUE(extensions.Has("SIZE"));
  EXPECT_FALSE(extensions.Has("AUTH"));
  extensions.Forget();
  EXPECT_FALSE(extensions.Has("SIZE"));
  transport.SendLine("QUIT");
  EXPECT_EQ(transport.ReadReply(2s).Class(), 2);
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

TEST(SmtpTransport, SendsManySmallWritesWholeAndInOrder) {
  ScriptedSmtpPeer peer;
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s).Status, ConnectOutcome::kConnected);
  ASSERT_EQ(transport.ReadReply(2s).Class(), 2);
  transport.SendLine("DATA");
  ASSERT_EQ(transport.ReadReply(2s).Class(), 3);
  // Many small writes, more than one block in all, go out whole and in order.
  std::string expected;
  for (int line = 0; line < 3000; ++line) {
    const std::string text = "line " + std::to_string(line) + std::string(40, '-');
    transport.Write(text);
    transport.Write("\r\n");
    expected += text + "\r\n";
  }
  transport.SendLine(".");
  EXPECT_EQ(transport.ReadReply(2s).Class(), 2);
  transport.Close();
  EXPECT_EQ(peer.DataContent(), expected);
}

TEST(SmtpTransport, NoReplyWhenThePeerClosesOrStaysSilent) {
  ScriptedSmtpPeer peer({{"GREETING", {Silence()}}, {"NOOP", {HangUp()}}});
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s).Status, ConnectOutcome::kConnected);
  const Reply silent = transport.ReadReply(200ms);
  EXPECT_EQ(silent.Missing, NoReply::kTimedOut);
  EXPECT_EQ(silent.Code, 0);
  EXPECT_EQ(silent.Text, "");
  transport.SendLine("NOOP");
  EXPECT_EQ(transport.ReadReply(2s).Missing, NoReply::kClosed);
  transport.SendLine("NOOP");  // the peer is gone: no wait, no SIGPIPE
  EXPECT_FALSE(transport.ReadReply(2s).Present());
}

TEST(SmtpTransport, NamesWhyThereIsNoReply) {
  struct Case {
    const char* Name;
    std::vector<ServerTurn> Turns;
    NoReply Missing;
  };
  const std::vector<Case> cases = {
      {"silence", {SilentAfter("NOOP")}, NoReply::kTimedOut},
      {"close", {ClosesAfter("NOOP")}, NoReply::kClosed},
      {"garbage", {After("NOOP", "hello there")}, NoReply::kMalformed},
      {"endless line", {After("NOOP", std::string(70000, 'x'))}, NoReply::kTooLong},
  };
  for (const Case& test : cases) {
    SmtpTransport transport(2s);
    transport.Open(std::make_unique<TranscriptStream>(test.Turns));
    transport.SendLine("NOOP");
    const Reply reply = transport.ReadReply(1s);
    EXPECT_EQ(reply.Missing, test.Missing) << test.Name;
    EXPECT_EQ(reply.Code, 0) << test.Name;
  }
}

// What a watcher of the waits hears.
struct WaitLog final : WaitWatcher {
  void StillWaiting(const ReplyWait& wait) override {
    Events.push_back(std::string(wait.Awaited) + " " + std::to_string(wait.Waited.count()) +
                     " of " + std::to_string(wait.Limit.count()));
    Seconds.push_back(wait.Waited.count());
  }
  void WaitOver() override { Events.push_back("over"); }
  std::vector<std::string> Events;
  std::vector<long long> Seconds;
};

// A reply long in coming is watched from its first second on, at most once a second,
// and its end told once; a reply that comes at once, or a stream that gives up at once,
// is no wait to tell of.
TEST(SmtpTransport, TellsItsWatcherOfAWaitOncePerSecond) {
  ScriptedSmtpPeer peer({{"NOOP", {SayInPieces({"250 late\r\n"}, 2200ms)}}});
  SmtpTransport transport(2s);
  WaitLog log;
  transport.Watch(&log);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s).Status, ConnectOutcome::kConnected);
  ASSERT_EQ(transport.ReadReply(10s, "the greeting").Code, 220);
  log = WaitLog();  // a machine busy enough may have delayed the greeting
  transport.SendLine("NOOP");
  EXPECT_EQ(transport.ReadReply(10s, "the reply to NOOP").Code, 250);
  ASSERT_GE(log.Events.size(), 2u);
  EXPECT_EQ(log.Events.front(), "the reply to NOOP 1 of 10000");
  EXPECT_EQ(log.Events.back(), "over");
  for (std::size_t i = 1; i < log.Seconds.size(); ++i)
    EXPECT_GT(log.Seconds[i], log.Seconds[i - 1]);

  SmtpTransport inMemory(2s);
  WaitLog quiet;
  inMemory.Watch(&quiet);
  inMemory.Open(std::make_unique<TranscriptStream>(
      std::vector<ServerTurn>{After("NOOP", "250 ok"), SilentAfter("RSET")}));
  inMemory.SendLine("NOOP");
  EXPECT_EQ(inMemory.ReadReply(10s, "the reply to NOOP").Code, 250);
  inMemory.SendLine("RSET");
  EXPECT_EQ(inMemory.ReadReply(10s, "the reply to RSET").Missing, NoReply::kTimedOut);
  EXPECT_EQ(quiet.Events, std::vector<std::string>{});
}

// A stream whose first bytes come just as the wait's first second is over, the rest at
// once: the wait goes on after its word to the watcher, it does not end there.
class LateStream final : public platform::ByteStream {
 public:
  bool SendAll(std::string_view, platform::Milliseconds) override { return true; }
  platform::ReceiveResult Receive(char* buffer, std::size_t size,
                                  platform::Milliseconds timeout) override {
    if (Sent_ == 0) std::this_thread::sleep_for(timeout);
    const std::string_view rest = std::string_view(kReply).substr(Sent_, Sent_ == 0 ? 1 : size);
    rest.copy(buffer, rest.size());
    Sent_ += rest.size();
    return {platform::ReceiveStatus::kData, rest.size()};
  }
  void Close() override {}
  bool IsOpen() const override { return true; }

 private:
  static constexpr const char* kReply = "250 late\r\n";
  std::size_t Sent_ = 0;
};

TEST(SmtpTransport, AWaitGoesOnAfterItsWordToTheWatcher) {
  SmtpTransport transport(2s);
  WaitLog log;
  transport.Watch(&log);
  transport.Open(std::make_unique<LateStream>());
  EXPECT_EQ(transport.ReadReply(10s, "the reply").Code, 250);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"the reply 1 of 10000", "over"}));
}

TEST(SmtpTransport, NoticesBytesNobodyAskedForAndForgetsThemWithTheStream) {
  auto owned = std::make_unique<TranscriptStream>(
      std::vector<ServerTurn>{After("EHLO a", "250-a\r\n250 SIZE 10"), AlsoSays("250 early\r\n")});
  TranscriptStream& stream = *owned;
  SmtpTransport transport(2s);
  transport.Open(std::move(owned));
  transport.SendLine("EHLO a");
  transport.ReadReply(1s);
  EXPECT_FALSE(transport.HasBufferedInput());
  transport.ReceivePending();
  EXPECT_TRUE(transport.HasBufferedInput());
  EXPECT_TRUE(stream.Finished());

  // The stream is handed to a wrapper and what it gives takes its place, with nothing
  // of the old one's input kept (the session forgets the extensions, see SmtpSession).
  platform::ByteStream* handed = nullptr;
  auto wrapped =
      std::make_unique<TranscriptStream>(std::vector<ServerTurn>{After("EHLO b", "250 b")});
  TranscriptStream& second = *wrapped;
  ASSERT_TRUE(transport.ReplaceStream([&](SmtpTransport::StreamPtr old) {
    handed = old.get();
    return std::move(wrapped);
  }));
  EXPECT_EQ(handed, &stream);
  EXPECT_FALSE(transport.HasBufferedInput());
  transport.SendLine("EHLO b");
  EXPECT_EQ(transport.ReadReply(1s).Text, "250 b\r\n");
  EXPECT_EQ(second.Lines(), std::vector<std::string>{"EHLO b"});

  EXPECT_FALSE(transport.ReplaceStream([](SmtpTransport::StreamPtr) { return nullptr; }));
  EXPECT_FALSE(transport.IsOpen());
}

}  // namespace
}  // namespace dorvane
