#pragma once
// Header text that the message head and the parts' heads share: the line end, a header
// line, a quoted parameter value, the plain-text type and the names of the encodings.
// Internal to the composer; MimeComposer.h is the public face.

#include <string_view>

#include "base/Bytes.h"
#include "mime/MimeComposer.h"

namespace dorvane::mime {

inline constexpr std::string_view kLineEnd = "\r\n";

// The line and its CR LF, added to text.
void AppendLine(Bytes& text, std::string_view line);

// The inside of a quoted parameter value: '"' and '\' escaped, CR and LF taken out.
Bytes QuotedText(std::string_view value);

// "Content-Type: text/plain; charset=..." with the charset made safe to declare.
Bytes PlainTypeLine(std::string_view charset);

// The Content-Transfer-Encoding value of an encoding: "7bit", "8bit", "quoted-printable".
std::string_view EncodingName(TransferEncoding encoding);

}  // namespace dorvane::mime
