// The size of a message before it is sent, counted from the same pieces its writers write.

#include "base/LineEndWriter.h"
#include "mime/AttachmentPart.h"
#include "mime/BodyPart.h"
#include "mime/HeaderLines.h"
#include "mime/MimeComposer.h"
#include "mime/QuotedPrintableWriter.h"

namespace dorvane {

namespace {

// Counts what is written; the message's size without sending it.
class CountingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { Count += bytes.size(); }
  std::uint64_t Count = 0;
};

}  // namespace

std::uint64_t MessageSize(const MessageHead& head, std::string_view body,
                          const std::vector<AttachmentSize>& files, std::string_view nameCharset) {
  CountingSink sink;
  WriteHead(sink, head);
  if (!head.Boundary.empty()) {
    sink.Write(mime::BodyPartHead(head.Boundary, head.Charset, head.BodyEncoding));
  }
  if (head.BodyEncoding == TransferEncoding::kQuotedPrintable) {
    sink.Count += QuotedPrintableWriter::EncodedSize(body);
  } else {
    LineEndWriter lines(sink);  // hands the body's runs on uncopied: only counted
    lines.Write(body);
    lines.Finish();
  }
  if (mime::NeedsFinalLineEnd(head.Boundary, body)) sink.Write(mime::kLineEnd);
  for (const AttachmentSize& file : files) {
    sink.Write(mime::AttachmentPartHead(head.Boundary, file.FileName, nameCharset));
    sink.Count += mime::Base64LinesSize(file.Size);
  }
  if (!head.Boundary.empty()) WriteClosingBoundary(sink, head.Boundary);
  return sink.Count;
}

}  // namespace dorvane
