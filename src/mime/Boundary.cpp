// The multipart boundary: its text and the line that closes the message.

#include <string>

#include "mime/HeaderLines.h"
#include "mime/MimeComposer.h"

namespace dorvane {

Bytes BoundaryFor(std::uint16_t number) { return "QUORV_" + std::to_string(number); }

void WriteClosingBoundary(ByteSink& out, std::string_view boundary) {
  out.Write("--" + Bytes(boundary) + "--" + Bytes(mime::kLineEnd));
}

}  // namespace dorvane
