#include "mime/MimeEncodings.h"

#include <algorithm>

#include "base/Base64.h"
#include "base/Bytes.h"

namespace dorvane {

namespace {

constexpr std::size_t kMaxWordLength = 75;      // RFC 2047 encoded word
constexpr std::size_t kMaxWordLineLength = 76;  // a header line holding encoded words
constexpr std::size_t kMaxCharsetLength = 40;   // longest registered charset name

bool IsCharsetNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'+-^_`{}~.:").find(c) != std::string_view::npos;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many bytes from pos go into one word when at most room fit. In UTF-8 the cut is
// moved back to the start of a character; a character longer than the room is taken
// whole, so that every word makes progress.
std::size_t CharacterCut(std::string_view text, std::size_t pos, std::size_t room, bool utf8) {
  const std::size_t take = std::min(std::max<std::size_t>(room, 1), text.size() - pos);
  std::size_t end = pos + take;
  if (!utf8 || end == text.size() || !IsContinuationByte(text[end])) return take;
  std::size_t start = end;
  while (start > pos && end - start < 3 && IsContinuationByte(text[start])) --start;
  if (IsContinuationByte(text[start])) return take;  // no character start near: not UTF-8 here
  if (start > pos) return start - pos;
  while (end < text.size() && end - pos < 4 && IsContinuationByte(text[end])) ++end;
  return end - pos;
}

// The same, moved back to a multiple of 3 bytes where a character starts there, so that
// a word that others follow ends without base64 padding: some readers (GMime 3.2) decode
// the words of one charset as one base64 stream, which a padding "=" ends early.
std::size_t WordBytes(std::string_view text, std::size_t pos, std::size_t room, bool utf8) {
  const std::size_t take = CharacterCut(text, pos, room, utf8);
  if (pos + take == text.size() || take % 3 == 0) return take;
  for (std::size_t bytes = take / 3 * 3; bytes > 0; bytes -= 3) {
    if (!utf8 || !IsContinuationByte(text[pos + bytes])) return bytes;
  }
  return take;
}

}  // namespace

bool HasBytesAbove127(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 127; });
}

bool IsCharsetName(std::string_view charset) {
  return !charset.empty() && charset.size() <= kMaxCharsetLength &&
         std::all_of(charset.begin(), charset.end(), IsCharsetNameChar);
}

Bytes CleanCharsetName(std::string_view charset) {
  return IsCharsetName(charset) ? Bytes(charset) : Bytes("UTF-8");
}

bool IsUtf8CharsetName(std::string_view charset) {
  return CompareNoCase(charset, "UTF-8") == 0 || CompareNoCase(charset, "UTF8") == 0;
}

Bytes EncodeHeaderText(std::string_view text, std::string_view charset) {
  return EncodeHeaderText(text, charset, 0);
}

Bytes EncodeHeaderText(std::string_view text, std::string_view charset, std::size_t firstLineUsed) {
  if (!HasBytesAbove127(text)) return Bytes(text);
  return EncodeHeaderWords(text, charset, firstLineUsed);
}

Bytes EncodeHeaderWords(std::string_view text, std::string_view charset,
                        std::size_t firstLineUsed) {
  const Bytes name = CleanCharsetName(charset);
  const bool utf8 = IsUtf8CharsetName(name);
  const std::size_t overhead = name.size() + 7;  // "=?" name "?B?" ... "?="
  Bytes words;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool first = pos == 0;
    const std::size_t lineRoom =
        first ? kMaxWordLineLength - std::min(firstLineUsed, kMaxWordLineLength)
              : kMaxWordLineLength - 1;
    const std::size_t wordRoom = std::min(kMaxWordLength, lineRoom);
    const std::size_t byteRoom = wordRoom > overhead ? (wordRoom - overhead) / 4 * 3 : 0;
    const std::size_t take = WordBytes(text, pos, byteRoom, utf8);
    if (!first) words += "\r\n ";
    words += "=?";
    words += name;
    words += "?B?";
    words += Base64Encode(text.substr(pos, take));
    words += "?=";
    pos += take;
  }
  return words;
}

}  // namespace dorvane
