#include "mail/LineEndWriter.h"

#include <cstring>

namespace dorvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The position of the first c in text[from, to), or to. memchr looks at many bytes at a
// time, so a text of long lines costs two calls per line.
std::size_t Find(std::string_view text, char c, std::size_t from, std::size_t to) {
  const void* found = std::memchr(text.data() + from, c, to - from);
  return found == nullptr ? to
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace

// Bytes that stay as they came make a run, handed on in one write when a change (an added
// dot, a line end made CR LF) or the end of the piece comes.
void LineEndWriter::Write(std::string_view text) {
  if (text.empty()) return;
  std::size_t pos = 0;
  if (PendingCr_) {
    PendingCr_ = false;
    Out_.Write(kLineEnd);
    AtLineStart_ = true;
    if (text[0] == '\n') pos = 1;
  }
  std::size_t runStart = pos;
  const auto endRun = [&](std::size_t end) {
    if (end > runStart) Out_.Write(text.substr(runStart, end - runStart));
  };
  std::size_t nextLf = Find(text, '\n', pos, text.size());
  while (pos < text.size()) {
    if (AtLineStart_ && Dots_ == LeadingDots::kDoubled && text[pos] == '.') {
      endRun(pos);
      Out_.Write(".");
      runStart = pos;  // the text's own dot follows the added one
    }
    AtLineStart_ = false;
    if (nextLf < pos) nextLf = Find(text, '\n', pos, text.size());
    const std::size_t cr = Find(text, '\r', pos, nextLf);
    if (cr < nextLf) {
      if (cr + 1 == text.size()) {  // an LF may still follow in the next piece
        endRun(cr);
        PendingCr_ = true;
        return;
      }
      if (text[cr + 1] != '\n') {  // a bare CR
        endRun(cr);
        Out_.Write(kLineEnd);
        runStart = cr + 1;
      }
      pos = text[cr + 1] == '\n' ? cr + 2 : cr + 1;
      AtLineStart_ = true;
      continue;
    }
    if (nextLf == text.size()) break;  // the rest belongs to the current line
    endRun(nextLf);                    // a bare LF
    Out_.Write(kLineEnd);
    pos = runStart = nextLf + 1;
    AtLineStart_ = true;
  }
  endRun(text.size());
}

void LineEndWriter::Finish() {
  if (PendingCr_) Out_.Write(kLineEnd);
  PendingCr_ = false;
  AtLineStart_ = true;
}

void LineEndWriter::FinishLine() {
  if (PendingCr_ || !AtLineStart_) Out_.Write(kLineEnd);
  PendingCr_ = false;
  AtLineStart_ = true;
}

}  // namespace dorvane
