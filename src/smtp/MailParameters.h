#pragma once
// What MAIL FROM declares to the server beside the sender (each only when the server
// offered its extension), and the size limit a server advertises.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

struct MailParameters {
  std::optional<std::uint64_t> Size;  // SIZE=n: the exact size of the message
  bool EightBitBody = false;          // BODY=8BITMIME: the body goes out as 8bit
  bool SmtpUtf8 = false;              // SMTPUTF8: an envelope address is not ASCII
};

// " SIZE=n BODY=8BITMIME SMTPUTF8" as far as declared, to follow "MAIL FROM:<...>";
// empty when nothing is.
Bytes FormatMailParameters(const MailParameters& parameters);

// The limit of the SIZE extension's parameters ("10485760"): none when there is no
// figure, or 0, which means no fixed limit, or something that is no number.
std::optional<std::uint64_t> SizeLimitOf(std::string_view sizeParameters);

}  // namespace dorvane
