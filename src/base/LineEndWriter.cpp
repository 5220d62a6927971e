#include "base/LineEndWriter.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace dorvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The first CR or LF from pos on, or the text's size. Sixteen bytes are compared at once
// (a GCC and Clang vector type: SSE2 on x86-64), and the first hit is read off the lanes,
// so the long lines of an attachment cost a few steps each.
std::size_t LineBreakAt(std::string_view text, std::size_t pos) {
  using Block = unsigned char __attribute__((vector_size(16)));
  const char* data = text.data();
  if constexpr (std::endian::native == std::endian::little) {
    for (; pos + sizeof(Block) <= text.size(); pos += sizeof(Block)) {
      Block bytes;
      std::memcpy(&bytes, data + pos, sizeof bytes);
      const auto hits = (bytes == '\r') | (bytes == '\n');  // 0xFF in each lane that is one
      std::uint64_t halves[2];
      std::memcpy(halves, &hits, sizeof halves);
      if (halves[0] != 0) return pos + std::countr_zero(halves[0]) / 8;
      if (halves[1] != 0) return pos + 8 + std::countr_zero(halves[1]) / 8;
    }
  }
  for (; pos < text.size(); ++pos) {
    if (data[pos] == '\r' || data[pos] == '\n') return pos;
  }
  return text.size();
}

// Whether a piece passes as it came: every CR followed by an LF, every LF after a CR, no
// "." after an LF when dots are doubled, and no CR at its end (which waits for the next
// piece). The first byte is the caller's to judge. Sixteen pairs of neighbouring bytes are
// compared at once, without a branch, since the answer is nearly always yes.
bool PassesAsItCame(std::string_view text, LeadingDots dots) {
  using Block = unsigned char __attribute__((vector_size(16)));
  const bool doubled = dots == LeadingDots::kDoubled;
  Block dotLanes;  // every lane set when dots are doubled, none otherwise
  std::memset(&dotLanes, doubled ? 0xFF : 0, sizeof dotLanes);
  const char* data = text.data();
  Block bad{};
  std::size_t pos = 0;
  for (; pos + sizeof(Block) < text.size(); pos += sizeof(Block)) {
    Block bytes;
    Block next;  // the byte after each of them
    std::memcpy(&bytes, data + pos, sizeof bytes);
    std::memcpy(&next, data + pos + 1, sizeof next);
    bad |= static_cast<Block>((bytes == '\r') ^ (next == '\n'));
    bad |= static_cast<Block>((bytes == '\n') & (next == '.')) & dotLanes;
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return false;
  for (; pos < text.size(); ++pos) {
    const char next = pos + 1 < text.size() ? data[pos + 1] : '\0';
    if ((data[pos] == '\r') != (next == '\n')) return false;
    if (doubled && data[pos] == '\n' && next == '.') return false;
  }
  return true;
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
  if (pos == 0 && text[0] != '\n' &&
      !(AtLineStart_ && Dots_ == LeadingDots::kDoubled && text[0] == '.') &&
      PassesAsItCame(text, Dots_)) {
    Out_.Write(text);
    AtLineStart_ = text.back() == '\n';
    return;
  }
  std::size_t runStart = pos;
  const auto endRun = [&](std::size_t end) {
    if (end > runStart) Out_.Write(text.substr(runStart, end - runStart));
  };
  while (pos < text.size()) {
    if (AtLineStart_ && Dots_ == LeadingDots::kDoubled && text[pos] == '.') {
      endRun(pos);
      Out_.Write(".");
      runStart = pos;  // the text's own dot follows the added one
    }
    AtLineStart_ = false;
    const std::size_t end = LineBreakAt(text, pos);
    if (end == text.size()) break;  // the rest belongs to the current line
    AtLineStart_ = true;
    if (text[end] == '\r') {
      if (end + 1 == text.size()) {  // an LF may still follow in the next piece
        endRun(end);
        PendingCr_ = true;
        return;
      }
      if (text[end + 1] == '\n') {  // CR LF, as it stays
        pos = end + 2;
        continue;
      }
    }
    endRun(end);  // a bare CR or a bare LF
    Out_.Write(kLineEnd);
    pos = runStart = end + 1;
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
