/*
 * Builds header text as plain strings without shared state, so the message and part heads are
 * worded alike.
 */
#include "mime/HeaderLines.h"

#include "mime/MimeEncodings.h"

namespace dorvane::mime {

void AppendLine(Bytes& text, std::string_view line) {
  text += line;
  text += kLineEnd;
}

Bytes QuotedText(std::string_view value) {
  Bytes quoted;
  quoted.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\r' || c == '\n') continue;
    // Turns a"b into a\"b; the surrounding quotes are the caller's to add.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

Bytes PlainTypeLine(std::string_view charset) {
  // Cleaned here because BodyPartHead passes its charset on as given.
  return "Content-Type: text/plain; charset=\"" + CleanCharsetName(charset) + "\"";
}

std::string_view EncodingName(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::k7Bit:
      return "7bit";
    case TransferEncoding::k8Bit:
      return "8bit";
    case TransferEncoding::kQuotedPrintable:
      return "quoted-printable";
  }
  // Reached only by a value that matches no case above.
  return "8bit";
}

}  // namespace dorvane::mime
