/*
 * Turns bytes into base64 and back. Encoding takes three bytes at a time as one 24-bit group and
 * copies two ready-made character pairs for it, then pads a rest of one or two bytes. Decoding
 * gathers six bits per character and gives out a byte whenever eight are there.
 */
#include "base/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace dorvane {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: a group of 3 bytes is two look-ups.
using CharPair = std::array<char, 2>;
// The upper six bits choose the first character and the lower six the second: 0x4D6 gives 19 and
// 22, "TW".
constexpr std::array<CharPair, 4096> MakePairTable() {
  std::array<CharPair, 4096> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    table[value] = {kAlphabet[value >> 6], kAlphabet[value & 63]};
  }
  return table;
}
constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char* Base64EncodeTo(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const std::size_t whole = size - size % 3;
  for (std::size_t i = 0; i < whole; i += 3) {
    // "Man" is 0x4D616E; its halves 0x4D6 and 0x16E give "TW" and "Fu".
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | std::uint32_t{in[i + 2]};
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[group & 0xFFF].data(), 2);
    out += 4;
  }
  // The missing bytes count as zero bits: "M" gives 0x4D0, so "TQ" and two padding characters.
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
    // Only the first character of the pair carries data; the second would stand for six zero bits,
    // and padding takes its place.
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

Bytes Base64Decode(std::string_view text) {
  Bytes bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) break;
    // Bits already given out are shifted up and finally off the unsigned value; only the lowest
    // count bits still matter.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // Fewer than eight bits left over are dropped: "TQ" holds twelve, which give "M" and leave four.
  return bytes;
}

}  // namespace dorvane
