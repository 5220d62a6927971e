#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/MimeComposer.h"
#include "support/SampleMessageHead.h"

namespace dorvane {
namespace {

using testing::SampleHead;

TEST(ChooseBodyEncoding, SevenBitStaysEightBitNeedsTheServerLongLinesAreEncoded) {
  const std::string longest(998, 'a');
  struct TCase {
    std::string Body;
    TransferEncoding Without8BitMime;
    TransferEncoding With8BitMime;
  };
  using enum TransferEncoding;
  const std::vector<TCase> cases = {
      {"", k7Bit, k7Bit},
      {"plain\r\ntext\n", k7Bit, k7Bit},
      {longest + "\n" + longest, k7Bit, k7Bit},
      {longest + "\r" + longest + "\r\n", k7Bit, k7Bit},
      {longest + "a", kQuotedPrintable, kQuotedPrintable},
      {"." + std::string(997, 'a'), k7Bit, k7Bit},  // a dot doubled in transit does not count
      {"\xD0\x9F\xD1\x80\xD0\xB8", kQuotedPrintable, k8Bit},
      {"\xC3\xA9\n" + longest + "x", kQuotedPrintable, kQuotedPrintable},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ChooseBodyEncoding(c.Body, false), c.Without8BitMime) << c.Body.size();
    EXPECT_EQ(ChooseBodyEncoding(c.Body, true), c.With8BitMime) << c.Body.size();
  }
}

// The body part as it goes on the wire, for each encoding, plain and in a multipart
// message: a body's own final line end is not doubled in a plain message, and in a
// multipart message the last CR LF belongs to the boundary line.
TEST(WriteBodyPart, EncodingsAndTheFinalLineEnd) {
  using enum TransferEncoding;
  struct TCase {
    std::string Boundary;
    TransferEncoding Encoding;
    std::string Body;
    std::string Wire;
  };
  const std::string partHead = "--B\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n";
  const std::vector<TCase> cases = {
      {"", k7Bit, "Hello", "Hello\r\n"},
      {"", k7Bit, "Hello\n", "Hello\r\n"},
      {"", k7Bit, "Hello\r", "Hello\r\n"},
      {"", k7Bit, "Hello\n\n", "Hello\r\n\r\n"},
      {"", k7Bit, "", "\r\n"},
      {"", k8Bit,
       "Gr\xC3\xBC\xC3\x9F"
       "e\n",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n"},
      {"", kQuotedPrintable,
       "Gr\xC3\xBC\xC3\x9F"
       "e \n.x",
       "Gr=C3=BC=C3=9Fe=20\r\n.x\r\n"},
      {"", kQuotedPrintable, "caf\xC3\xA9\n", "caf=C3=A9\r\n"},
      {"B", k7Bit, "Hello", partHead + "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n"},
      {"B", k7Bit, "Hello\n", partHead + "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n\r\n"},
      {"B", k8Bit, "\xC3\xA9", partHead + "Content-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n"},
      {"B", kQuotedPrintable, "\xC3\xA9\n",
       partHead + "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    StringSink sink;
    WriteBodyPart(sink, c.Boundary, "UTF-8", c.Encoding, c.Body);
    EXPECT_EQ(sink.Text, c.Wire) << c.Body;
  }
  MessageHead head = SampleHead();
  head.BodyEncoding = kQuotedPrintable;
  StringSink sink;
  WriteHead(sink, head);
  EXPECT_NE(sink.Text.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace dorvane
