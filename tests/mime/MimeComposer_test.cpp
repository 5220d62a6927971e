/*
 * Writes a multipart message to memory, has Python's email package parse it and compares the texts
 * and files it reports with the originals. The parts go out in the order of the files list, and
 * since the output is compared as one string, they have to come back in that order too. Without
 * Python the test is skipped.
 */
#include "mime/MimeComposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MailTestSupport.h"
#include "support/SampleMessageHead.h"

namespace dorvane {
namespace {

using testing::SampleHead;

TEST(MimeComposer, APythonMimeParserGetsTheTextsAndFilesBack) {
  if (!testing::HavePython()) GTEST_SKIP() << "no " << testing::kPython;
  testing::TempDir dir;
  const std::string longName = "отчёт за 2024 год — итоговый вариант с очень длинным именем.pdf";
  struct TFile {
    std::string Name;
    std::string Content;
    std::string Type;
  };
  // Type is what the reader must report, not an input: the upper-case .JPG still gives image/jpeg,
  // while .txt and .pdf are expected as the general binary type. The empty file must come back as
  // a part with no content.
  const std::vector<TFile> files = {
      {"data.bin", testing::SampleBytes(1000), "application/octet-stream"},
      {"PHOTO.JPG", testing::SampleBytes(270, 3), "image/jpeg"},
      {"empty.txt", "", "application/octet-stream"},
      {longName, testing::SampleBytes(95, 5), "application/octet-stream"},
  };
  MessageHead head = SampleHead();
  head.Subject = "Итоги квартала: всё готово ✓ — проверено 🚀 и отправлено вовремя";
  head.Boundary = BoundaryFor(40213);
  const std::string body = "Привет!\n.dot line\n..two dots\r\n.\nend";
  StringSink sink;
  WriteHead(sink, head);
  WriteBodyPart(sink, head.Boundary, head.Charset, TransferEncoding::k8Bit, body);
  for (const TFile& file : files) {
    ASSERT_TRUE(
        WriteAttachment(sink, head.Boundary, dir.Write(file.Name, file.Content), {}, "UTF-8"));
  }
  WriteClosingBoundary(sink, head.Boundary);

  // Names and contents are printed as hex, so each value stays on one ASCII line whatever bytes or
  // line ends it holds.
  const std::string script = R"(
import sys
from email import policy
from email.parser import BytesParser
message = BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))
print('subject', message['subject'].encode().hex())
print('type', message.get_content_type())
for part in message.iter_parts():
    if part.get_content_disposition() == 'attachment':
        print('file', part.get_filename().encode().hex(), part.get_content_type(),
              part.get_payload(decode=True).hex())
    else:
        print('body', part.get_content_charset(), part.get_content().encode().hex())
print('defects', sum(len(p.defects) for p in message.walk()))
)";
  const std::string output = testing::RunPython(dir, script, dir.Write("message.eml", sink.Text));
  // The line end after the body belongs to the boundary line that follows it.
  std::string expected = "subject " + testing::Hex(head.Subject) + "\ntype multipart/mixed\n" +
                         "body utf-8 " + testing::Hex("Привет!\n.dot line\n..two dots\n.\nend") +
                         "\n";
  for (const TFile& file : files) {
    expected += "file " + testing::Hex(file.Name) + " " + file.Type + " " +
                testing::Hex(file.Content) + "\n";
  }
  // The parser notes a defect where it had to tolerate broken structure; the script adds them up
  // over the message and its parts, so a mistake that still yields the right texts fails here.
  expected += "defects 0\n";
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace dorvane
