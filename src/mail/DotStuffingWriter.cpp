/*
 * Rewrites text that arrives in pieces so that a CR, LF or CR LF becomes CR LF and a dot opening a
 * line is doubled, keeping the line state between calls until Finish ends the text.
 */
#include "mail/DotStuffingWriter.h"

namespace dorvane {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

void DotStuffingWriter::Write(std::string_view text) {
  if (text.empty()) return;
  Buffer.clear();
  std::size_t pos = 0;
  // A CR that ended the last piece is settled here: "a\r" then "\nb" gives one CR LF, as the LF is
  // skipped.
  if (PendingCr) {
    PendingCr = false;
    Buffer += kLineEnd;
    AtLineStart = true;
    if (text[0] == '\n') pos = 1;
  }
  while (pos < text.size()) {
    if (AtLineStart && text[pos] == '.') Buffer += '.';
    const std::size_t lineEnd = text.find_first_of("\r\n", pos);
    if (lineEnd == std::string_view::npos) {
      Buffer.append(text.substr(pos));
      AtLineStart = false;
      break;
    }
    Buffer.append(text.substr(pos, lineEnd - pos));
    pos = lineEnd + 1;
    if (text[lineEnd] == '\r') {
      if (pos == text.size()) {
        PendingCr = true;  // an LF may still follow in the next piece
        break;
      }
      if (text[pos] == '\n') ++pos;
    }
    Buffer += kLineEnd;
    AtLineStart = true;
  }
  if (!Buffer.empty()) Out.Write(Buffer);
}

void DotStuffingWriter::Finish() {
  Buffer.clear();
  if (PendingCr) Buffer += kLineEnd;
  Buffer += kLineEnd;
  PendingCr = false;
  AtLineStart = true;
  Out.Write(Buffer);
}

}  // namespace dorvane
