/*
 * Records what the client sends as lines and hands out the scripted turns in order as those lines
 * match them. SendAll only records; matching waits until Receive asks Released about the turn at
 * Next_, so a reply appears only when the client reads.
 */
#include "support/TranscriptStream.h"

#include <algorithm>
#include <cstring>

namespace dorvane::testing {

ServerTurn After(std::string line, std::string reply) {
  if (!reply.ends_with("\n")) reply += "\r\n";
  return ServerTurn{std::move(line), std::move(reply), ServerTurn::Kind::kBytes};
}

ServerTurn AlsoSays(std::string bytes) {
  return ServerTurn{"", std::move(bytes), ServerTurn::Kind::kBytes};
}

ServerTurn SilentAfter(std::string line) {
  return ServerTurn{std::move(line), "", ServerTurn::Kind::kTimeOut};
}

ServerTurn ClosesAfter(std::string line) {
  return ServerTurn{std::move(line), "", ServerTurn::Kind::kClose};
}

bool TranscriptStream::SendAll(std::string_view bytes, platform::Milliseconds) {
  // PeerClosed_ is set when Receive reaches a close turn, so sends before that read still succeed.
  if (!Open_ || PeerClosed_) return false;
  Partial_.append(bytes);
  // An unfinished line stays in Partial_ across calls: "EH" and then "LO a\r\n" give the one line
  // "EHLO a".
  for (auto end = Partial_.find('\n'); end != std::string::npos; end = Partial_.find('\n')) {
    std::string line = Partial_.substr(0, end);
    if (line.ends_with('\r')) line.pop_back();
    Partial_.erase(0, end + 1);
    Log_.push_back("C: " + line);
    Lines_.push_back(std::move(line));
  }
  return true;
}

// A turn is released when the client has sent its line since the turn before it.
bool TranscriptStream::Released(const ServerTurn& turn) {
  if (turn.After.empty()) return true;
  const bool prefix = turn.After.ends_with(' ');
  for (std::size_t i = Matched_; i < Lines_.size(); ++i) {
    if (prefix ? Lines_[i].starts_with(turn.After) : Lines_[i] == turn.After) {
      // Uses up the match and any lines skipped before it, so no line releases two turns.
      Matched_ = i + 1;
      return true;
    }
  }
  return false;
}

platform::ReceiveResult TranscriptStream::Receive(char* buffer, std::size_t size,
                                                  platform::Milliseconds timeout) {
  using platform::ReceiveStatus;
  if (!Open_) return {ReceiveStatus::kFailed, 0};
  if (PeerClosed_) return {ReceiveStatus::kClosed, 0};
  // Offset_ is tested first because a partly read turn has already used up its line; asking
  // Released again would need a second one.
  if (Next_ < Turns_.size() && (Offset_ > 0 || Released(Turns_[Next_]))) {
    const ServerTurn& turn = Turns_[Next_];
    if (turn.What == ServerTurn::Kind::kClose) {
      Log_.push_back("S: (closed)");
      PeerClosed_ = true;
      ++Next_;
      return {ReceiveStatus::kClosed, 0};
    }
    if (turn.What == ServerTurn::Kind::kBytes) {
      // A turn of 10 bytes read with size 4 arrives as 4, 4 and 2.
      const std::size_t count = std::min(size, turn.Bytes.size() - Offset_);
      std::memcpy(buffer, turn.Bytes.data() + Offset_, count);
      if (Offset_ == 0) Log_.push_back("S: " + turn.Bytes);
      Offset_ += count;
      if (Offset_ == turn.Bytes.size()) {
        ++Next_;
        Offset_ = 0;
      }
      return {ReceiveStatus::kData, count};
    }
    // A silent turn stays: the server says nothing more.
  }
  // Nothing really waits here; a zero timeout is not logged.
  if (timeout > platform::Milliseconds::zero()) Log_.push_back("S: (waited)");
  return {ReceiveStatus::kTimedOut, 0};
}

}  // namespace dorvane::testing
