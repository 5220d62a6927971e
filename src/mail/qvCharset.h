#pragma once
// Text encodings of the mail: base64, and encoded words for header texts.

#include <string_view>

#include "runtime/TData.h"

namespace dorvane {

// RFC 4648 base64 of all the bytes, without line breaks.
Bytes Base64Encode(std::string_view bytes);

// A header text as RFC 2047 encoded words in charset when it holds bytes above 127;
// otherwise the text unchanged. Words are at most 75 characters and are joined by
// CR LF and a blank (folding), so the caller puts the result after "Name: ".
Bytes EncodeHeaderText(std::string_view text, std::string_view charset);

}  // namespace dorvane
