/*
 * Decodes UTF-8 from outside one character at a time, to replace what a terminal might act on, to
 * measure columns and to cut at character boundaries. Utf8Sequence does the strict decoding:
 * Printable calls it directly, while Columns and FirstColumns go through NextCharacter, which adds
 * a width. A byte that starts no valid sequence is stepped over alone, so broken input still moves
 * every loop forward.
 */
#include "base/TerminalText.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace dorvane {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of text (2 to 4) and its code
// point; 0 when none starts there.
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& codePoint) {
  // The text must not be empty; the callers test that before each call. The code point means
  // something only when the returned length is above 0.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // C0 and C1 could start only overlong forms, and bytes from F5 up only values past U+10FFFF, so
  // none of them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = codePoint << 6 | (byte & 0x3Fu);
  }
  // These cases have well-shaped bytes and show only in the value: E0 80 80 gives 0, below 0x800,
  // and ED A0 80 gives the surrogate 0xD800.
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  return codePoint < lowest || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

bool IsBetween(std::uint32_t codePoint, std::uint32_t first, std::uint32_t last) {
  return codePoint >= first && codePoint <= last;
}

// C1 controls, and the marks that are invisible or turn the direction of the text, with
// which a shown name or reply could hide or reorder what follows it.
bool IsControlCodePoint(std::uint32_t codePoint) {
  return IsBetween(codePoint, 0x80, 0x9F) || codePoint == 0x061C ||
         IsBetween(codePoint, 0x200B, 0x200F) || IsBetween(codePoint, 0x2028, 0x202E) ||
         codePoint == 0x2060 || IsBetween(codePoint, 0x2066, 0x2069) || codePoint == 0xFEFF;
}

bool IsControlByte(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

bool IsWide(std::uint32_t codePoint) {
  struct Range {
    std::uint32_t First, Last;
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x1F900, 0x1FAFF}, {0x20000, 0x3FFFD},
  };
  return std::ranges::any_of(
      kWide, [&](const Range& range) { return IsBetween(codePoint, range.First, range.Last); });
}

// The bytes and the columns of the character at the start of text.
std::size_t NextCharacter(std::string_view text, std::size_t& columns) {
  std::uint32_t codePoint = 0;
  const std::size_t length = Utf8Sequence(text, codePoint);
  columns = length > 0 && IsWide(codePoint) ? 2 : 1;
  return length > 0 ? length : 1;
}

}  // namespace

std::size_t Columns(std::string_view text) {
  std::size_t total = 0;
  while (!text.empty()) {
    std::size_t columns = 0;
    text.remove_prefix(NextCharacter(text, columns));
    total += columns;
  }
  return total;
}

std::string_view FirstColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t width = 0;
    const std::size_t length = NextCharacter(text.substr(end), width);
    // A wide character that would straddle the limit ends the cut, even if a narrower one follows:
    // a one-column letter and a two-column character, cut to 2 columns, leave just the letter.
    if (used + width > columns) break;
    used += width;
    end += length;
  }
  return text.substr(0, end);
}

Bytes Printable(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::uint32_t codePoint = 0;
    std::size_t length = Utf8Sequence(text, codePoint);
    if (length > 0) {
      if (IsControlCodePoint(codePoint)) {
        out += '?';
      } else {
        out.append(text.substr(0, length));
      }
    } else {
      // A byte of no well-formed sequence: stray, overlong or an encoded surrogate.
      length = 1;
      const auto byte = static_cast<unsigned char>(text[0]);
      // ASCII bytes also come here, as Utf8Sequence knows only sequences of 2 to 4 bytes; a line
      // feed becomes "?", a tab stays.
      out += byte >= 0x80 || IsControlByte(byte) ? '?' : text[0];
    }
    text.remove_prefix(length);
  }
  return out;
}

Bytes CutToLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return Bytes(text);
  // Steps back while the first byte left out is a continuation byte. With limit 4, "abc" and a
  // two-byte character are cut at 3 and the note says 2 more bytes. The note comes on top of the
  // limit.
  std::size_t cut = limit;
  while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  Bytes out(text.substr(0, cut));
  out += " [";
  out += std::to_string(text.size() - cut);
  out += " more bytes cut]";
  return out;
}

}  // namespace dorvane
