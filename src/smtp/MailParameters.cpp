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
  return text;
}

std::optional<std::uint64_t> SizeLimitOf(std::string_view sizeParameters) {
  const std::string_view figure = TrimBlanksAndTabs(sizeParameters);
  if (figure.empty()) {
    return std::nullopt;
  }
  std::uint64_t limit = 0;
  for (const char c : figure) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!IsDecimalDigit(c) || limit > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    limit = limit * 10 + digit;
  }
  return limit == 0 ? std::nullopt : std::optional<std::uint64_t>(limit);
}

}  // namespace dorvane
