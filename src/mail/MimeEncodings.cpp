#include "mail/MimeEncodings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/Bytes.h"

namespace dorvane {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: a group of 3 bytes is two look-ups.
using CharPair = std::array<char, 2>;
constexpr std::array<CharPair, 4096> MakePairTable() {
  std::array<CharPair, 4096> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    table[value] = {kAlphabet[value >> 6], kAlphabet[value & 63]};
  }
  return table;
}
constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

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

char* Base64EncodeTo(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const std::size_t whole = size - size % 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | std::uint32_t{in[i + 2]};
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[group & 0xFFF].data(), 2);
    out += 4;
  }
  if (size - whole == 1) {
    const std::uint32_t group = std::uint32_t{in[whole]} << 16;
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    out[2] = '=';
    out[3] = '=';
    out += 4;
  } else if (size - whole == 2) {
    const std::uint32_t group =
        (std::uint32_t{in[whole]} << 16) | (std::uint32_t{in[whole + 1]} << 8);
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    out[2] = kPairs[group & 0xFFF][0];
    out[3] = '=';
    out += 4;
  }
  return out;
}

Bytes Base64Encode(std::string_view bytes) {
  Bytes text(Base64Length(bytes.size()), '\0');
  Base64EncodeTo(bytes, text.data());
  return text;
}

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
