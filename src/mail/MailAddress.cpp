#include "mail/MailAddress.h"

#include <algorithm>

namespace dorvane {

namespace {

Bytes Trimmed(std::string_view text) { return Bytes(TrimBlanksAndTabs(text)); }

}  // namespace

Bytes EnvelopeAddress(std::string_view value) {
  const Bytes clean = WithoutLineBreaks(value);
  const auto open = clean.find('<');
  const auto close = open == Bytes::npos ? Bytes::npos : clean.find('>', open);
  if (close != Bytes::npos) {
    return Trimmed(std::string_view(clean).substr(open + 1, close - open - 1));
  }
  return Trimmed(clean);
}

std::vector<Bytes> CutRecipients(std::string_view toText) {
  std::vector<Bytes> recipients;
  while (!toText.empty()) {
    const auto separator = toText.find_first_of(",;");
    Bytes piece = Trimmed(WithoutLineBreaks(toText.substr(0, separator)));
    if (!piece.empty()) {
      recipients.push_back(std::move(piece));
    }
    toText.remove_prefix(separator == std::string_view::npos ? toText.size() : separator + 1);
  }
  return recipients;
}

bool IsPlausibleDomain(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDecimalDigit(c) || c == '-' ||
           c == '.';
  });
}

}  // namespace dorvane
