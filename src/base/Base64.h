#pragma once
// RFC 4648 base64, the one encoder and decoder of the system: attachments and encoded
// words in the message, the credentials and the server's prompts of a login.

#include <cstddef>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// RFC 4648 base64 of all the bytes, without line breaks.
Bytes Base64Encode(std::string_view bytes);

// Number of base64 characters for n bytes: 4 for every started group of 3.
constexpr std::size_t Base64Length(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes the base64 of bytes at out (room for Base64Length(bytes.size()) characters)
// and gives the position after the last character; for encoders that reuse a buffer.
char* Base64EncodeTo(std::string_view bytes, char* out);

// The bytes of a base64 text up to its first byte that is not base64 (padding included).
Bytes Base64Decode(std::string_view text);

}  // namespace dorvane
