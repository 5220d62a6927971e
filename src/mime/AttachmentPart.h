#pragma once
// The attachment part's pieces that MessageSize counts without reading the file: its head
// and the size of its base64 lines. WriteAttachment and the file-name helpers are in
// MimeComposer.h.

#include <cstdint>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane::mime {

// The boundary line and part header before an attachment's base64 lines.
Bytes AttachmentPartHead(std::string_view boundary, std::string_view fileName,
                         std::string_view nameCharset);

// Bytes of the base64 lines WriteAttachment makes for a file of size bytes.
std::uint64_t Base64LinesSize(std::uint64_t size);

}  // namespace dorvane::mime
