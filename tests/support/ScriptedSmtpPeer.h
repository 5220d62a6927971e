#pragma once
// An SMTP server of our own for tests: it listens on 127.0.0.1 (an ephemeral port),
// serves on a thread, answers each command as the test scripted it (or with a
// well-behaved default), and records every line it receives and the DATA content.
// Scripts can split replies across writes, pause, close, stay silent, flood, hold the
// connection without reading, or close in the middle of the message.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorvane::testing {

// What the peer does in answer to one command, or at the start (the greeting).
struct PeerAction {
  std::vector<std::string> Writes;     // each handed to the socket separately
  std::chrono::milliseconds Pause{0};  // before each write
  bool Close = false;                  // close the connection after the writes
  bool Endless = false;                // repeat the writes until the client goes away
  std::size_t EndlessCap = 0;          // with Endless: stop after this many bytes (0: never)
  bool Hold = false;  // after the writes, read and answer nothing until the peer stops
  // In answer to DATA: take this many bytes of the message (0: all of it), then close.
  std::size_t CloseAfterContent = 0;
  // In answer to DATA: when a line of the message equals EarlyAtLine (without its line
  // end), write EarlyReply at once, before the client's "." has come.
  std::string EarlyAtLine;
  std::string EarlyReply;
  // In answer to ".": when more of the client's bytes came with the "." (commands
  // pipelined after it), answer the "." and nothing after it on this connection.
  bool DeafToPipelined = false;
  // The last action of a keyword: used for every later occurrence as well.
  bool Always = false;
};

// One reply, CR LF appended ("250 ok", or "250-a\r\n250 b" for several lines).
PeerAction Say(std::string_view reply);
// The bytes as they stand, in pieces written one after the other with a pause before each.
PeerAction SayInPieces(std::vector<std::string> pieces, std::chrono::milliseconds pause = {});
// No answer at all; the peer goes on reading.
PeerAction Silence();
// The connection closed without an answer.
PeerAction HangUp();

// Actions by keyword: "GREETING"; the command's first word in upper case ("EHLO",
// "MAIL", "RCPT", "DATA", "BDAT" (answered once its chunk's bytes have come), "QUIT"...);
// "AUTH-DATA" for each line that answers a 3xx
// reply to AUTH; "." for the end of the DATA content. A keyword's actions are used
// one per occurrence, in order (the last one again and again when it is Always); after
// them, and for keywords not listed, the peer answers like a server that accepts everything (its
// EHLO offers 8BITMIME alone, so that MAIL FROM stays bare unless a test offers more).
using PeerScript = std::map<std::string, std::vector<PeerAction>>;

class ScriptedSmtpPeer {
 public:
  explicit ScriptedSmtpPeer(PeerScript script = {});
  ~ScriptedSmtpPeer();
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

  std::uint16_t Port() const { return Port_; }
  // "127.0.0.1:<port>", the server field for the mailer.
  std::string Address() const;

  // Each of these first waits until the client has gone (or a few seconds passed).
  // Every line received, without its CR LF, DATA content excepted ("." included).
  const std::vector<std::string>& Lines();
  // The bytes between the reply to DATA and the line ".", or of the BDAT chunks, exactly
  // as received.
  const std::string& DataContent();
  // The same bytes, one string per message: what followed each accepted DATA, or the
  // chunks up to each LAST.
  const std::vector<std::string>& Messages();
  // The client's bytes as each receive took them in: commands sent in one write come
  // in one piece (on loopback, while the peer waits for them).
  const std::vector<std::string>& Receipts();
  int Sessions();
  // The connections accepted so far, without waiting for anything.
  int Accepted() const { return Accepted_; }

 private:
  void Run();
  void Serve(int client);
  PeerAction Next(const std::string& keyword);
  void Finish();

  PeerScript Script_;
  std::map<std::string, int> Counts_;
  int Listener_ = -1;
  std::uint16_t Port_ = 0;
  std::atomic<bool> Stopping_{false};
  std::vector<std::string> Lines_;
  std::string DataContent_;
  std::vector<std::string> Messages_;
  std::vector<std::string> Receipts_;
  int Sessions_ = 0;
  std::atomic<int> Accepted_{0};
  std::thread Thread_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t UnusedPort();

}  // namespace dorvane::testing
