/*
 * Checks which charset names are accepted and how header text becomes encoded words of the form
 * "=?charset?B?base64?=". Encoder output goes through SplitWords, which checks the form and length
 * of each word and decodes it with a base64 decoder of the test's own; the tests then join the
 * bytes and compare them with the input. Fixed strings cover the small cases, and Python's header
 * decoder gives a second opinion where it is installed.
 */
#include "mime/MimeEncodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

// Independent of the decoder under base/, for the words the encoder makes.
std::string ReferenceBase64Decode(std::string_view text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // The buffer is never cleared: old bits move up and out of the unsigned value, and the 0xFF
    // mask below picks the newest whole byte. For "w6k=" the values 48 and 58 give 0xC3 with 4
    // bits left over, then 36 gives 0xA9, and the last 2 bits are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

// One rule decides which names are taken from the user and declared as they are.
TEST(CharsetName, RegisteredNamesPassAndNothingThatCouldBreakAHeader) {
  // 40 characters is the longest name accepted. Line breaks, blanks, quotes, "?" and ";" are
  // refused because they would end or split the header field, the encoded word or the parameter
  // that carries the name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"UTF-8", true},
      {"windows-1251", true},
      {"Windows-1251", true},
      {"koi8-r", true},
      {"ANSI_X3.4-1968", true},
      {"ISO_8859-1:1987", true},
      {std::string(40, 'a'), true},
      {"", false},
      {std::string(41, 'a'), false},
      {"UTF-8\r\nBcc: x", false},
      {"UTF-8\n", false},
      {"UTF-8\r", false},
      {"x y", false},
      {" UTF-8", false},
      {"UTF-8\t", false},
      {"UTF-8\"", false},
      {"a?b", false},
      {"a;b", false},
      {"\xC3\xA9", false},
  };
  for (const auto& [name, accepted] : cases) {
    EXPECT_EQ(IsCharsetName(name), accepted) << name;
    // An accepted name keeps its spelling, as "Windows-1251" does; a refused one is replaced
    // whole, not trimmed, so "UTF-8\r\nBcc: x" leaves nothing behind.
    EXPECT_EQ(CleanCharsetName(name), accepted ? name : "UTF-8") << name;
  }
}

TEST(EncodeHeaderText, TextWithoutHighBytesIsUnchanged) {
  // Text that merely looks like an encoded word passes as it is, and 200 plain characters are not
  // folded either.
  for (const std::string& text :
       std::vector<std::string>{"", "Hello", "a=?x?B?y?=", "tab\there", std::string(200, 'z')}) {
    EXPECT_EQ(EncodeHeaderText(text, "UTF-8"), text);
  }
}

struct TWord {
  std::string Charset;
  std::string Bytes;
};

// Cuts "w1\r\n w2..." into words and checks their form; gives the decoded words.
std::vector<TWord> SplitWords(const std::string& encoded, std::size_t firstLineUsed) {
  std::vector<TWord> words;
  std::size_t pos = 0;
  while (pos <= encoded.size()) {
    // The last word has no fold after it, so the text's end stands in; pos then lands 3 past the
    // end and stops the loop.
    const std::size_t end = std::min(encoded.find("\r\n ", pos), encoded.size());
    const std::string word = encoded.substr(pos, end - pos);
    EXPECT_LE(word.size(), 75u) << word;
    // A folded line begins with one space, so 1 + 75 fills its 76 characters. The first line also
    // holds the field name: with 40 used, only 36 remain for its word.
    EXPECT_LE(word.size() + (words.empty() ? firstLineUsed : 1), 76u) << word;
    EXPECT_EQ(word.rfind("=?", 0), 0u) << word;
    EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
    const std::size_t marker = word.find("?B?");
    EXPECT_NE(marker, std::string::npos) << word;
    // The 5 taken off is "?B?" before the base64 and "?=" after it.
    words.push_back({word.substr(2, marker - 2),
                     ReferenceBase64Decode(word.substr(marker + 3, word.size() - marker - 5))});
    pos = end + 3;
  }
  return words;
}

bool IsWholeUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The highest lead bytes are tested first, since 0xF0 would also pass the tests for 0xE0 and
    // 0xC0. A continuation byte, 0x80 to 0xBF, gets length 0: text starting with one was cut
    // inside a character.
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Mixed widths: 1, 2, 3 and 4-byte characters, so cuts fall at every offset.
const std::string kUtf8Subject =
    "Отчёт за квартал: продажи € и 🚀 ракеты, итоги — ПРИНЯТО ✓ ёжик 😀😀😀 в тумане, "
    "и ещё немного текста для второй и третьей строки";

TEST(EncodeHeaderText, Utf8IsSplitIntoShortWordsBetweenCharacters) {
  // 9 is the length of "Subject: ".
  for (std::size_t firstLineUsed : {0u, 9u, 40u}) {
    // Each spelling must be recognized as UTF-8 for the cuts, yet declared just as the caller
    // wrote it.
    for (const std::string charset : {"UTF-8", "utf-8", "utf8"}) {
      const std::string encoded = EncodeHeaderText(kUtf8Subject, charset, firstLineUsed);
      const std::vector<TWord> words = SplitWords(encoded, firstLineUsed);
      EXPECT_GT(words.size(), 2u);
      std::string joined;
      for (const TWord& word : words) {
        EXPECT_EQ(word.Charset, charset);
        EXPECT_TRUE(IsWholeUtf8(word.Bytes)) << testing::Hex(word.Bytes);
        // No padding inside the text: a reader that joins the words' base64 would stop there.
        if (&word != &words.back()) {
          EXPECT_EQ(word.Bytes.size() % 3, 0u) << testing::Hex(word.Bytes);
        }
        joined += word.Bytes;
      }
      EXPECT_EQ(joined, kUtf8Subject);
    }
  }
}

TEST(EncodeHeaderText, SingleByteCharsetFillsEveryWord) {
  const std::string subject = std::string(100, '\xE0') + " end";  // Cyrillic "а" in Windows-1251
  const std::vector<TWord> words = SplitWords(EncodeHeaderText(subject, "Windows-1251"), 0);
  // The 104 bytes divide into words of 42, 42 and 20.
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].Bytes.size(), 42u);  // 75 - "=?Windows-1251?B?" - "?=" leaves 56 characters
  EXPECT_EQ(words[0].Bytes + words[1].Bytes + words[2].Bytes, subject);
}

TEST(EncodeHeaderText, EveryWordMakesProgressWhenTheFirstLineIsFull) {
  const std::string subject = "€€";
  // With 200 characters used there is no room on the first line, yet the first word still takes
  // one whole character: "€" is three bytes and so exactly "4oKs". The line runs over its limit
  // rather than the text being lost or the split never ending.
  const std::string encoded = EncodeHeaderText(subject, "UTF-8", 200);
  EXPECT_EQ(encoded, "=?UTF-8?B?4oKs?=\r\n =?UTF-8?B?4oKs?=");
}

TEST(EncodeHeaderText, MangledCharsetIsDeclaredAsUtf8) {
  EXPECT_EQ(EncodeHeaderText("\xC3\xA9", "x?y\r\n"), "=?UTF-8?B?w6k=?=");
}

TEST(EncodeHeaderText, ThePythonHeaderDecoderGivesTheTextBack) {
  if (!testing::HavePython()) GTEST_SKIP() << "no " << testing::kPython;
  testing::TempDir dir;
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! " + std::string(60, '\xFF');
  // "Subject: " and "X-Other: " are both 9 characters long, which is the first-line use passed for
  // each.
  const std::string headers = "Subject: " + EncodeHeaderText(kUtf8Subject, "UTF-8", 9) +
                              "\r\nX-Other: " + EncodeHeaderText(cp1251, "Windows-1251", 9) +
                              "\r\n\r\n";
  // The compat32 policy hands the header over with its encoded words still in place, so
  // decode_header does the decoding; the default policy would already have decoded them.
  const std::string script = R"(
import sys
from email.header import decode_header, make_header
from email.parser import BytesParser
from email import policy
message = BytesParser(policy=policy.compat32).parse(open(sys.argv[1], 'rb'))
for name in ('Subject', 'X-Other'):
    text = str(make_header(decode_header(message[name])))
    print(text.encode('utf-8').hex())
)";
  const std::string output = testing::RunPython(dir, script, dir.Write("head.eml", headers));
  // The script prints UTF-8 whatever charset was declared, so the expected text is written in
  // UTF-8: each 0xFF byte of Windows-1251 comes back as "я".
  std::string cp1251AsUtf8 = "Привет, мир! ";
  for (int i = 0; i < 60; ++i) cp1251AsUtf8 += "я";
  EXPECT_EQ(output, testing::Hex(kUtf8Subject) + "\n" + testing::Hex(cp1251AsUtf8) + "\n");
}

}  // namespace
}  // namespace dorvane
