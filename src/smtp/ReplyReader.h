#pragma once
// Cuts the byte stream from an SMTP server into whole replies: every line of a reply,
// up to its last line, however many reads it takes; bytes after a reply wait for the next.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// Gives up to size next bytes of the stream into buffer and their count; 0 when the
// peer closed, the time ran out or the read failed.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

class ReplyReader {
 public:
  // A longer reply is taken for a hostile or broken server.
  static constexpr std::size_t kMaxReplySize = std::size_t{64} * 1024;

  // One whole reply, every line with its line end, exactly as received. Nothing when
  // the source ends first, or the reply is malformed or longer than kMaxReplySize;
  // the buffered bytes are then dropped, since the stream can no longer be trusted.
  std::optional<Bytes> Read(const ByteSource& source);

  // Why the latest Read gave nothing.
  enum class Failure { kNone, kSourceEnded, kMalformed, kTooLong };
  Failure LastFailure() const { return LastFailure_; }

  // Bytes received outside a Read (a look at the stream between replies); kept for the next.
  void Keep(std::string_view bytes) { Buffered_.append(bytes); }

  // Bytes received after the last reply, waiting for the next Read.
  const Bytes& Buffered() const { return Buffered_; }

 private:
  Bytes Buffered_;
  Failure LastFailure_ = Failure::kNone;
};

}  // namespace dorvane
