#pragma once
// What MAIL FROM and RCPT TO declare to the server beside the addresses (each only when
// the server offered its extension), and the size limit a server advertises.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

struct MailParameters {
  std::optional<std::uint64_t> Size;  // SIZE=n: the exact size of the message
  bool EightBitBody = false;          // BODY=8BITMIME: the body goes out as 8bit
  bool SmtpUtf8 = false;              // SMTPUTF8: an envelope address is not ASCII
  // Delivery status notifications (RFC 3461); each empty when not asked for.
  Bytes Return;      // RET=: "FULL" or "HDRS"
  Bytes EnvelopeId;  // ENVID=, before its xtext encoding (see EnvelopeIdOf)
  Bytes Notify;      // NOTIFY= of each RCPT TO: "NEVER" or a list of SUCCESS, FAILURE, DELAY
};

// " SIZE=n BODY=8BITMIME SMTPUTF8 RET=x ENVID=x" as far as declared, to follow
// "MAIL FROM:<...>"; empty when nothing is.
Bytes FormatMailParameters(const MailParameters& parameters);

// " NOTIFY=x" when declared, to follow "RCPT TO:<...>"; empty otherwise.
Bytes FormatRcptParameters(const MailParameters& parameters);

// The text as xtext (RFC 3461 section 4): "!" to "~" as they are, except "+" and "=",
// every other byte as "+" and two upper-case hex digits.
Bytes Xtext(std::string_view text);

// The envelope id for a message: its Message-ID without the angle brackets, or only the
// part before "@" when the whole would pass the 100 characters ENVID may have as xtext.
Bytes EnvelopeIdOf(std::string_view messageId);

// The limit of the SIZE extension's parameters ("10485760"): none when there is no
// figure, or 0, which means no fixed limit, or something that is no number.
std::optional<std::uint64_t> SizeLimitOf(std::string_view sizeParameters);

}  // namespace dorvane
