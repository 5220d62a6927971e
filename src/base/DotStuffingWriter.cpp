#include "base/DotStuffingWriter.h"

namespace dorvane {

namespace {
constexpr std::string_view kLineEnd = "\r\n";

// The first CR or LF from pos on, or npos. A plain loop: find_first_of calls memchr on
// its set of two for every byte of the text.
std::size_t LineBreakAt(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '\r' || text[pos] == '\n') return pos;
  }
  return std::string_view::npos;
}
}  // namespace

void DotStuffingWriter::Write(std::string_view text) {
  if (text.empty()) return;
  Buffer_.clear();
  std::size_t pos = 0;
  if (PendingCr_) {
    PendingCr_ = false;
    Buffer_ += kLineEnd;
    AtLineStart_ = true;
    if (text[0] == '\n') pos = 1;
  }
  while (pos < text.size()) {
    if (AtLineStart_ && text[pos] == '.') Buffer_ += '.';
    const std::size_t lineEnd = LineBreakAt(text, pos);
    if (lineEnd == std::string_view::npos) {
      Buffer_.append(text.substr(pos));
      AtLineStart_ = false;
      break;
    }
    Buffer_.append(text.substr(pos, lineEnd - pos));
    pos = lineEnd + 1;
    if (text[lineEnd] == '\r') {
      if (pos == text.size()) {
        PendingCr_ = true;  // an LF may still follow in the next piece
        break;
      }
      if (text[pos] == '\n') ++pos;
    }
    Buffer_ += kLineEnd;
    AtLineStart_ = true;
  }
  if (!Buffer_.empty()) Out_.Write(Buffer_);
}

void DotStuffingWriter::Finish() {
  Buffer_.clear();
  if (PendingCr_) Buffer_ += kLineEnd;
  Buffer_ += kLineEnd;
  PendingCr_ = false;
  AtLineStart_ = true;
  Out_.Write(Buffer_);
}

void DotStuffingWriter::FinishAsIs() {
  if (PendingCr_) Out_.Write(kLineEnd);
  PendingCr_ = false;
  AtLineStart_ = true;
}

}  // namespace dorvane
