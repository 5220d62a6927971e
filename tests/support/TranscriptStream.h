#pragma once
// An in-memory ByteStream that plays the server's side of a written transcript: each
// server turn is released once the client has sent the line it waits for, so a test
// states the dialogue as it should go and sees whether the client kept to it. It keeps
// everything the client sent and a log of both sides in the order they happened.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteStream.h"

namespace dorvane::testing {

struct ServerTurn {
  enum class Kind { kBytes, kTimeOut, kClose };
  // The client line this turn waits for: exact, or a prefix when it ends in a blank;
  // empty: released as soon as the turn before it has been read.
  std::string After;
  std::string Bytes;  // what the server says (kBytes)
  Kind What = Kind::kBytes;
};

// The server's words after the client sent line (CR LF appended to reply when missing).
ServerTurn After(std::string line, std::string reply);
// Bytes right after the previous turn, as if in the same write.
ServerTurn AlsoSays(std::string bytes);
// Nothing comes after line: every wait for a reply times out.
ServerTurn SilentAfter(std::string line);
// The server closes after line.
ServerTurn ClosesAfter(std::string line);

class TranscriptStream final : public platform::ByteStream {
 public:
  explicit TranscriptStream(std::vector<ServerTurn> turns) : Turns_(std::move(turns)) {}

  bool SendAll(std::string_view bytes, platform::Milliseconds timeout) override;
  platform::ReceiveResult Receive(char* buffer, std::size_t size,
                                  platform::Milliseconds timeout) override;
  void Close() override { Open_ = false; }
  bool IsOpen() const override { return Open_; }

  // Every complete line the client sent, without its CR LF.
  const std::vector<std::string>& Lines() const { return Lines_; }
  // "C: line" and "S: bytes" as they happened; "S: (waited)" for a wait that found
  // nothing, "S: (closed)" when the server's close was seen.
  const std::vector<std::string>& Log() const { return Log_; }
  // Whether every turn of the transcript was read by the client.
  bool Finished() const { return Next_ == Turns_.size() && Offset_ == 0; }

 private:
  bool Released(const ServerTurn& turn);

  std::vector<ServerTurn> Turns_;
  std::size_t Next_ = 0;     // the turn being delivered
  std::size_t Offset_ = 0;   // bytes of it already delivered
  std::size_t Matched_ = 0;  // client lines already matched against turns
  std::string Partial_;      // client bytes after the last line end
  std::vector<std::string> Lines_;
  std::vector<std::string> Log_;
  bool Open_ = true;
  bool PeerClosed_ = false;
};

}  // namespace dorvane::testing
