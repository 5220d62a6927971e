/*
 * Runs the TCP connection and the SMTP transport over loopback sockets against a scripted peer. A
 * test opens the transport, reads the greeting, then sends a line and reads its reply in turn.
 * ReadReply returns the first digit of the reply code, or '?' when no whole reply came, and
 * ServerText holds the text behind that result. Steps a script leaves out get the peer's stock
 * answers, so QUIT and DATA work with an empty script.
 */
#include "mail/SmtpTransport.h"

#include <gtest/gtest.h>

#include "platform/TcpConnection.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the scripted peer and its steps
using platform::ConnectOutcome;

ServerAddress Loopback(std::uint16_t port) { return {"127.0.0.1", port}; }

TEST(TcpConnection, ReportsLookupAndConnectFailuresApart) {
  platform::TcpConnection connection;
  // The top-level name "invalid" is reserved and does not resolve, so this fails at the lookup
  // whatever network the test runs on.
  EXPECT_EQ(connection.Connect("nothing.invalid", 25, 2s), ConnectOutcome::kLookupFailed);
  EXPECT_EQ(connection.Connect("127.0.0.1", UnusedPort(), 2s), ConnectOutcome::kConnectFailed);
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(connection.LocalAddressLiteral(), "");
}

TEST(TcpConnection, NamesItsOwnEndAsAnAddressLiteral) {
  ScriptedSmtpPeer peer;
  platform::TcpConnection connection;
  ASSERT_EQ(connection.Connect("localhost", peer.Port(), 2s), ConnectOutcome::kConnected);
  EXPECT_EQ(connection.LocalAddressLiteral(), "[127.0.0.1]");
}

TEST(SmtpTransport, ReadsWholeRepliesAcrossWritesAndKeepsExtensions) {
  // The greeting is cut inside its code, "22" and then "0 ready", so a reader that took each
  // arrival for a whole line would fail here.
  ScriptedSmtpPeer peer({
      {"GREETING", {SayInPieces({"220-peer.test\r\n", "22", "0 ready\r\n"}, 20ms)}},
      {"EHLO",
       {SayInPieces({"250-peer.test\r\n250-8BITMIME\r\n", "250-SIZE 1000\r\n250 STARTTLS\r\n"},
                    20ms)}},
  });
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s), ConnectOutcome::kConnected);
  EXPECT_EQ(transport.ReadReply(2s), '2');
  EXPECT_EQ(transport.ServerText(), "220-peer.test\r\n220 ready\r\n");
  transport.SendLine("EHLO client.test");
  EXPECT_EQ(transport.ReadReply(2s), '2');
  transport.KeepExtensions(transport.ServerText());
  // The first EHLO line names the server and is left out; the others lose their code and
  // separator, so "250-SIZE 1000" is kept as "SIZE 1000".
  EXPECT_EQ(transport.Extensions(), (std::vector<Bytes>{"8BITMIME", "SIZE 1000", "STARTTLS"}));
  EXPECT_TRUE(transport.HasExtension("starttls"));
  EXPECT_TRUE(transport.HasExtension("SIZE"));
  EXPECT_FALSE(transport.HasExtension("AUTH"));
  transport.SendLine("QUIT");
  EXPECT_EQ(transport.ReadReply(2s), '2');
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

TEST(SmtpTransport, SendsManySmallWritesWholeAndInOrder) {
  ScriptedSmtpPeer peer;
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s), ConnectOutcome::kConnected);
  ASSERT_EQ(transport.ReadReply(2s), '2');
  transport.SendLine("DATA");
  ASSERT_EQ(transport.ReadReply(2s), '3');
  // Many small writes, more than one block in all, go out whole and in order.
  std::string expected;
  // The lines run from 48 to 51 bytes with their CRLF, 151890 bytes in all.
  for (int line = 0; line < 3000; ++line) {
    const std::string text = "line " + std::to_string(line) + std::string(40, '-');
    transport.Write(text);
    transport.Write("\r\n");
    expected += text + "\r\n";
  }
  transport.SendLine(".");
  EXPECT_EQ(transport.ReadReply(2s), '2');
  transport.Close();
  EXPECT_EQ(peer.DataContent(), expected);
}

TEST(SmtpTransport, NoReplyWhenThePeerClosesOrStaysSilent) {
  ScriptedSmtpPeer peer({{"GREETING", {Silence()}}, {"NOOP", {HangUp()}}});
  SmtpTransport transport(2s);
  ASSERT_EQ(transport.Open(Loopback(peer.Port()), 2s), ConnectOutcome::kConnected);
  // This wait has to run out, so it is kept short.
  EXPECT_EQ(transport.ReadReply(200ms), '?');
  EXPECT_EQ(transport.ServerText(), "");
  transport.SendLine("NOOP");
  EXPECT_EQ(transport.ReadReply(2s), '?');
  transport.SendLine("NOOP");  // the peer is gone: no wait, no SIGPIPE
  EXPECT_EQ(transport.ReadReply(2s), '?');
}

}  // namespace
}  // namespace dorvane
