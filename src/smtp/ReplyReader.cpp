#include "smtp/ReplyReader.h"

#include <array>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

namespace {

enum class LineKind { kMalformed, kContinued, kLast };

// A reply line is a three-digit code followed by "-" (more lines follow), by a blank
// (the last line), or by nothing (a bare code, also the last line).
LineKind KindOfLine(std::string_view line) {
  if (line.size() < 3 || !IsDecimalDigit(line[0]) || !IsDecimalDigit(line[1]) ||
      !IsDecimalDigit(line[2])) {
    return LineKind::kMalformed;
  }
  if (line.size() == 3 || line[3] == ' ') {
    return LineKind::kLast;
  }
  return line[3] == '-' ? LineKind::kContinued : LineKind::kMalformed;
}

}  // namespace

std::optional<Bytes> ReplyReader::Read(const ByteSource& source) {
  std::size_t lineStart = 0;
  LastFailure_ = Failure::kSourceEnded;
  for (;;) {
    const std::size_t lineFeed = Buffered_.find('\n', lineStart);
    if (lineFeed == Bytes::npos) {
      std::array<char, 4096> chunk{};
      if (Buffered_.size() > kMaxReplySize) {
        LastFailure_ = Failure::kTooLong;
        break;
      }
      const std::size_t count = source(chunk.data(), chunk.size());
      if (count == 0) {
        break;
      }
      Buffered_.append(chunk.data(), count);
      continue;
    }
    const std::size_t lineEnd = lineFeed + 1;
    std::string_view line(Buffered_.data() + lineStart, lineFeed - lineStart);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const LineKind kind = KindOfLine(line);
    // Every line of one reply carries the code of its first line.
    if (kind == LineKind::kMalformed ||
        line.substr(0, 3) != std::string_view(Buffered_).substr(0, 3)) {
      LastFailure_ = Failure::kMalformed;
      break;
    }
    if (lineEnd > kMaxReplySize) {
      LastFailure_ = Failure::kTooLong;
      break;
    }
    if (kind == LineKind::kLast) {
      Bytes reply = Buffered_.substr(0, lineEnd);
      Buffered_.erase(0, lineEnd);
      LastFailure_ = Failure::kNone;
      return reply;
    }
    lineStart = lineEnd;
  }
  Buffered_.clear();
  return std::nullopt;
}

}  // namespace dorvane
