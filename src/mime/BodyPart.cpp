// The body: its encoding chosen, its part head in a multipart message, and its text in
// that encoding with every line end as CR LF.

#include "mime/BodyPart.h"

#include "base/LineEndWriter.h"
#include "mime/HeaderLines.h"
#include "mime/QuotedPrintableWriter.h"

namespace dorvane {

namespace {

using mime::kLineEnd;

// SMTP takes no line over 998 octets.
constexpr std::size_t kMaxLineLength = 998;

// The body is handed to its writers in pieces of this size, so that no copy of the
// whole body is made on its way out.
constexpr std::size_t kBodyPieceSize = std::size_t{64} * 1024;

bool EndsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

}  // namespace

namespace mime {

Bytes BodyPartHead(std::string_view boundary, std::string_view charset, TransferEncoding encoding) {
  Bytes partHead = "--" + Bytes(boundary) + Bytes(kLineEnd);
  AppendLine(partHead, PlainTypeLine(charset));
  AppendLine(partHead, "Content-Transfer-Encoding: " + Bytes(EncodingName(encoding)));
  partHead += kLineEnd;
  return partHead;
}

bool NeedsFinalLineEnd(std::string_view boundary, std::string_view body) {
  return !boundary.empty() || !EndsWithLineBreak(body);
}

}  // namespace mime

// Line by line: each line's length checked, its bytes OR-ed together for the high bit (a
// loop the compiler can run many bytes at a time).
TransferEncoding ChooseBodyEncoding(std::string_view body, bool serverTakes8BitMime) {
  unsigned char allBits = 0;
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = start;
    while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
    if (end - start > kMaxLineLength) return TransferEncoding::kQuotedPrintable;
    for (std::size_t i = start; i < end; ++i) allBits |= static_cast<unsigned char>(body[i]);
    start = end + 1;
  }
  const bool eightBit = (allBits & 0x80) != 0;
  if (!eightBit) return TransferEncoding::k7Bit;
  return serverTakes8BitMime ? TransferEncoding::k8Bit : TransferEncoding::kQuotedPrintable;
}

void WriteBodyPart(ByteSink& out, std::string_view boundary, std::string_view charset,
                   TransferEncoding encoding, std::string_view body) {
  if (!boundary.empty()) out.Write(mime::BodyPartHead(boundary, charset, encoding));
  if (encoding == TransferEncoding::kQuotedPrintable) {
    // Encoded in pieces: the encoder's output for one piece is all it holds at a time.
    QuotedPrintableWriter quoted(out);
    for (std::size_t pos = 0; pos < body.size(); pos += kBodyPieceSize) {
      quoted.Write(body.substr(pos, kBodyPieceSize));
    }
    quoted.Finish();
  } else {
    LineEndWriter lines(out);
    lines.Write(body);
    lines.Finish();
  }
  if (mime::NeedsFinalLineEnd(boundary, body)) out.Write(kLineEnd);
}

}  // namespace dorvane
