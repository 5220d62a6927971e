#include "mime/QuotedPrintableWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

std::string Encoded(std::string_view text) {
  StringSink sink;
  QuotedPrintableWriter writer(sink);
  writer.Write(text);
  writer.Finish();
  return sink.Text;
}

// RFC 2045 decoding, written apart from the encoder: soft breaks vanish, =XX is a byte.
std::string Decoded(const std::string& wire) {
  std::string text;
  for (std::size_t pos = 0; pos < wire.size();) {
    if (wire.compare(pos, 3, "=\r\n") == 0) {
      pos += 3;
    } else if (wire[pos] == '=') {
      text += static_cast<char>(std::stoi(wire.substr(pos + 1, 2), nullptr, 16));
      pos += 3;
    } else {
      text += wire[pos++];
    }
  }
  return text;
}

TEST(QuotedPrintableWriter, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"caf\xC3\xA9", "caf=C3=A9"},
      {std::string("nul\0byte", 8), "nul=00byte"},
      // Line ends of any kind become CR LF; a blank before one is encoded.
      {"one\ntwo\r\nthree\rfour", "one\r\ntwo\r\nthree\r\nfour"},
      {"trailing \nand tab\t\r\nend ", "trailing=20\r\nand tab=09\r\nend=20"},
      {"in  between", "in  between"},
      {"ends with line\n", "ends with line\r\n"},
      // 75 characters and "=" fill a line; an encoded byte is never cut.
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {std::string(74, 'x') + "\xFF", std::string(74, 'x') + "=\r\n=FF"},
      {std::string(75, 'x') + "\n", std::string(75, 'x') + "\r\n"},
  };
  for (const auto& [text, wire] : cases) {
    EXPECT_EQ(Encoded(text), wire) << text;
    EXPECT_EQ(QuotedPrintableWriter::EncodedSize(text), wire.size()) << text;
  }
}

// Any bytes, cut into pieces anywhere: lines of at most 76 characters, nothing but
// printable ASCII and the decoded text equal to the input with its line ends as CR LF.
TEST(QuotedPrintableWriter, DecodesBackWhereverThePiecesAreCut) {
  std::string text = testing::SampleBytes(5000, 7) + " \r\n\t\r" + std::string(300, ' ') + "\n.";
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    expected += text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
  }
  for (std::size_t cut : {1u, 2u, 3u, 77u, 4096u, 100000u}) {
    StringSink sink;
    QuotedPrintableWriter writer(sink);
    for (std::size_t pos = 0; pos < text.size(); pos += cut) writer.Write(text.substr(pos, cut));
    writer.Finish();
    EXPECT_EQ(Decoded(sink.Text), expected) << cut;
    EXPECT_EQ(QuotedPrintableWriter::EncodedSize(text), sink.Text.size()) << cut;
    std::size_t lineStart = 0;
    for (std::size_t pos = 0; pos < sink.Text.size(); ++pos) {
      const auto byte = static_cast<unsigned char>(sink.Text[pos]);
      ASSERT_TRUE((byte >= 32 && byte < 127) || byte == '\r' || byte == '\n' || byte == '\t')
          << cut << " at " << pos;
      if (byte == '\n') {
        ASSERT_LE(pos - 1 - lineStart, 76u) << cut << " at " << pos;
        ASSERT_NE(sink.Text[pos - 2], ' ') << "a blank ends a line";
        lineStart = pos + 1;
      }
    }
  }
}

}  // namespace
}  // namespace dorvane
