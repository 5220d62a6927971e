/*
 * Builds the text that follows the addresses in MAIL FROM and RCPT TO, and reads a server's size
 * figure. Each piece begins with its own blank, so the pieces join without further separators. The
 * envelope id stays raw until FormatMailParameters passes it through Xtext; encoding it earlier
 * would escape it twice.
 */
#include "smtp/MailParameters.h"

#include <limits>

namespace dorvane {

Bytes FormatMailParameters(const MailParameters& parameters) {
  Bytes text;
  if (parameters.Size) {
    text += " SIZE=" + std::to_string(*parameters.Size);
  }
  if (parameters.EightBitBody) {
    text += " BODY=8BITMIME";
  }
  if (parameters.SmtpUtf8) {
    text += " SMTPUTF8";
  }
  if (!parameters.Return.empty()) {
    text += " RET=" + parameters.Return;
  }
  if (!parameters.EnvelopeId.empty()) {
    text += " ENVID=" + Xtext(parameters.EnvelopeId);
  }
  return text;
}

Bytes FormatRcptParameters(const MailParameters& parameters) {
  return parameters.Notify.empty() ? Bytes() : " NOTIFY=" + parameters.Notify;
}

Bytes Xtext(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Bytes encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= '!' && byte <= '~' && byte != '+' && byte != '=') {
      encoded += c;
    } else {
      encoded += '+';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

Bytes EnvelopeIdOf(std::string_view messageId) {
  static constexpr std::size_t kLongestEnvelopeId = 100;
  std::string_view id = TrimBlanksAndTabs(messageId);
  if (id.starts_with('<') && id.ends_with('>')) id = id.substr(1, id.size() - 2);
  // The cap counts encoded bytes, and an escaped byte takes three: 40 "+" already make 120.
  // Without an "@" the whole id stays, for the loop below to shorten.
  if (Xtext(id).size() > kLongestEnvelopeId) id = id.substr(0, id.find('@'));
  Bytes envelopeId(id);
  while (Xtext(envelopeId).size() > kLongestEnvelopeId) envelopeId.pop_back();
  return envelopeId;
}

std::optional<std::uint64_t> SizeLimitOf(std::string_view sizeParameters) {
  const std::string_view figure = TrimBlanksAndTabs(sizeParameters);
  if (figure.empty()) {
    return std::nullopt;
  }
  std::uint64_t limit = 0;
  for (const char c : figure) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The digit test comes first, since digit is meaningless for other bytes. Dividing avoids
    // overflow: after 1844674407370955161 a 5 still fits, a 6 does not.
    if (!IsDecimalDigit(c) || limit > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    limit = limit * 10 + digit;
  }
  return limit == 0 ? std::nullopt : std::optional<std::uint64_t>(limit);
}

}  // namespace dorvane
