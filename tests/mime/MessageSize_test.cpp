/*
 * Composes messages of several shapes into a string and compares the bytes written with the total
 * MessageSize works out from the same head, body and attachment sizes. The pieces go out in wire
 * order: head, body part, then for multipart cases the attachments and the closing boundary. Both
 * sides read one MessageHead, so its encoding and boundary are settled before either is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/MimeComposer.h"
#include "support/MailTestSupport.h"
#include "support/SampleMessageHead.h"

namespace dorvane {
namespace {

using testing::SampleHead;

// The size known before connecting is the size written, for each kind of message.
TEST(MessageSize, EqualsTheBytesWritten) {
  testing::TempDir dir;
  // 57 bytes make 57 / 3 * 4 = 76 base64 characters, the longest line MIME allows, so 56, 57 and
  // 58 fall just below, on and just past a full line.
  const std::vector<std::size_t> fileSizes = {0, 56, 57, 58, 1 << 20};
  std::vector<std::string> paths;
  for (std::size_t size : fileSizes) {
    paths.push_back(dir.Write("f" + std::to_string(size) + ".bin", testing::SampleBytes(size)));
  }
  struct TCase {
    std::string Label;
    std::string Body;
    bool Multipart;
    bool ServerTakes8BitMime;
  };
  const std::string dots = ".a\n..b\r\n.\rend\n";
  const std::vector<TCase> cases = {
      {"plain", "Hello\n" + dots, false, false},
      {"plain, no final line end", "Hello", false, false},
      {"8-bit as quoted-printable", "Grüße " + dots + std::string(2000, 'x'), false, false},
      {"8-bit as 8bit", "Grüße\n" + dots, false, true},
      {"multipart", "Body\n" + dots, true, false},
      {"multipart, quoted-printable", "Привет\n" + dots, true, false},
  };
  for (const TCase& c : cases) {
    MessageHead head = SampleHead();
    head.From = "Jörg <j@example.org>";
    // The Ä rules out plain ASCII, so this long subject has to go out as several encoded words on
    // folded lines.
    head.Subject = std::string(300, 's') + " Ärger";
    head.BodyEncoding = ChooseBodyEncoding(c.Body, c.ServerTakes8BitMime);
    std::vector<AttachmentSize> sizes;
    if (c.Multipart) {
      head.Boundary = "QUORV_1";
      for (std::size_t i = 0; i < paths.size(); ++i) sizes.push_back({paths[i], fileSizes[i]});
    }
    StringSink sink;
    WriteHead(sink, head);
    WriteBodyPart(sink, head.Boundary, head.Charset, head.BodyEncoding, c.Body);
    if (c.Multipart) {
      for (const std::string& path : paths) {
        ASSERT_TRUE(WriteAttachment(sink, head.Boundary, path, {}, "UTF-8"));
      }
      WriteClosingBoundary(sink, head.Boundary);
    }
    EXPECT_EQ(MessageSize(head, c.Body, sizes, "UTF-8"), sink.Text.size()) << c.Label;
  }
}

}  // namespace
}  // namespace dorvane
