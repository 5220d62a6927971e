#pragma once
// The body part's pieces that MessageSize counts without writing the body: its head in a
// multipart message and the rule for its last line end. WriteBodyPart and
// ChooseBodyEncoding are in MimeComposer.h.

#include <string_view>

#include "base/Bytes.h"
#include "mime/MimeComposer.h"

namespace dorvane::mime {

// The boundary line and part header before the body of a multipart message.
Bytes BodyPartHead(std::string_view boundary, std::string_view charset, TransferEncoding encoding);

// A plain body keeps its own final line end; a multipart one's last CR LF is the
// boundary line's, so it is always written.
bool NeedsFinalLineEnd(std::string_view boundary, std::string_view body);

}  // namespace dorvane::mime
