#include "mail/MailAddress.h"

#include <algorithm>

namespace dorvane {

namespace {

Bytes Trimmed(std::string_view text) { return Bytes(TrimBlanksAndTabs(text)); }

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
  });
}

// Whether the mailbox has a blank outside the quoted local part it may start with
// ("\"ann smith\"@example.org"; a backslash in the quotes keeps the next byte).
bool HasBlankOutsideQuotes(std::string_view mailbox) {
  std::size_t start = 0;
  if (mailbox.starts_with('"')) {
    for (start = 1; start < mailbox.size() && mailbox[start] != '"'; ++start) {
      if (mailbox[start] == '\\') ++start;
    }
    if (start >= mailbox.size()) return mailbox.find(' ') != std::string_view::npos;
    ++start;
  }
  return mailbox.find(' ', start) != std::string_view::npos;
}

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
    Bytes piece = Trimmed(toText.substr(0, separator));
    if (!piece.empty()) {
      recipients.push_back(std::move(piece));
    }
    toText.remove_prefix(separator == std::string_view::npos ? toText.size() : separator + 1);
  }
  return recipients;
}

std::string_view AddressProblem(std::string_view address) {
  if (HasControlByte(address)) {
    return "it holds a control byte";
  }
  const auto open = address.find('<');
  const auto close = address.find('>');
  std::string_view mailbox = TrimBlanksAndTabs(address);
  if (open != std::string_view::npos || close != std::string_view::npos) {
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        address.find('<', open + 1) != std::string_view::npos ||
        address.find('>', close + 1) != std::string_view::npos) {
      return "it has \"<\" or \">\" outside the one pair that encloses the address";
    }
    if (!TrimBlanksAndTabs(address.substr(close + 1)).empty()) {
      return "it has text after the \">\" that ends the address";
    }
    mailbox = TrimBlanksAndTabs(address.substr(open + 1, close - open - 1));
  }
  if (HasBlankOutsideQuotes(mailbox)) {
    return "it has a blank outside a quoted local part";
  }
  return {};
}

}  // namespace dorvane
