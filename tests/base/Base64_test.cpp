/*
 * Checks the Base64 encoder against fixed vectors and a slow second implementation, then the
 * decoder against the encoder's output and against texts with foreign bytes. The reference shares
 * no code with the encoder, so a fault in one shows as a difference between them.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

// Bit by bit, unlike the table encoder under test.
std::string ReferenceBase64(std::string_view bytes) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (char c : bytes) {
    for (int bit = 7; bit >= 0; --bit)
      bits += ((static_cast<unsigned char>(c) >> bit) & 1) ? '1' : '0';
  }
  while (bits.size() % 6 != 0) bits += '0';
  // Each six bits are one index into the alphabet. "f" is 01100110, filled up to 011001 100000:
  // indexes 25 and 32, "Zg", then "==" to reach four characters.
  std::string text;
  for (std::size_t i = 0; i < bits.size(); i += 6)
    text += alphabet[std::stoul(bits.substr(i, 6), nullptr, 2)];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

TEST(Base64Encode, Rfc4648Vectors) {
  // Zero bytes give "A" digits, which must stay distinct from the "=" of padding; the last two
  // cases reach indexes 63 and 62.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string(1, '\0'), "AA=="},
      {std::string(2, '\0'), "AAA="},
      {std::string(3, '\0'), "AAAA"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF\xBE", "++++"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Base64Encode(input), expected) << input;
}

TEST(Base64Encode, EveryByteValueAndLengthMatchesTheReference) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Encode(all), ReferenceBase64(all));
  const std::string sample = testing::SampleBytes(300);
  // Running through successive lengths meets each remainder of division by three, and so no
  // padding, "==" and "=" in turn.
  for (std::size_t length = 0; length <= sample.size(); ++length) {
    const std::string_view input(sample.data(), length);
    const std::string expected = ReferenceBase64(input);
    ASSERT_EQ(Base64Encode(input), expected) << length;
    // The spare "#" lies just past the room the encoder may use; even a closing zero byte would
    // overwrite it.
    std::string inPlace(Base64Length(length) + 1, '#');
    char* end = Base64EncodeTo(input, inPlace.data());
    ASSERT_EQ(std::string(inPlace.data(), end), expected) << length;
    ASSERT_EQ(inPlace.back(), '#') << "wrote past the encoded length";
  }
}

TEST(Base64Encode, NinetyBytesGiveOneLineOf120Characters) {
  // Ninety is a multiple of three: 30 groups of four characters, with no padding.
  const std::string line = Base64Encode(testing::SampleBytes(90));
  EXPECT_EQ(line.size(), 120u);
  EXPECT_EQ(line.find('='), std::string::npos);
}

// The decoder reads what the encoder writes, and stops at the first byte that is not
// base64: a server's prompt may end in padding, a blank or a line end.
TEST(Base64Decode, ReadsTheEncoderBackAndStopsAtAForeignByte) {
  const std::string sample = testing::SampleBytes(70);
  for (std::size_t length = 0; length <= sample.size(); ++length) {
    const std::string input = sample.substr(0, length);
    ASSERT_EQ(Base64Decode(Base64Encode(input)), input) << length;
  }
  // In the third case the first "=" ends the reading, so the second "Zm8=" adds nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VXNlcm5hbWU6", "Username:"},
      {"UGFzc3dvcmQ6\r\n", "Password:"},
      {"Zm8=Zm8=", "fo"},
      {"Zm9v YmFy", "foo"},
      {"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

}  // namespace
}  // namespace dorvane
