#include "mail/MailAddress.h"

#include <algorithm>

#include "smtp/ServerAddress.h"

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

// Letters, digits and hyphens, neither first nor last, 1 to 63 of them.
bool IsDomainLabel(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDecimalDigit(c) || c == '-';
         });
}

// The one reading of an address: why it cannot go into the envelope, or its mailbox.
// For an address without a problem the mailbox is EnvelopeAddress's: no line break is in
// it, and the one pair of angle brackets, if any, encloses it.
std::string_view ReadAddress(std::string_view address, Bytes* mailboxOut) {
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
  if (mailboxOut != nullptr) *mailboxOut = Bytes(mailbox);
  return {};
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

std::vector<Recipient> CutRecipients(std::string_view toText) {
  static constexpr std::string_view kBlind = "bcc:";
  std::vector<Recipient> recipients;
  while (!toText.empty()) {
    const auto separator = toText.find_first_of(",;");
    std::string_view piece = TrimBlanksAndTabs(toText.substr(0, separator));
    const bool blind = CompareNoCase(piece.substr(0, kBlind.size()), kBlind) == 0;
    if (blind) {
      piece = TrimBlanksAndTabs(piece.substr(kBlind.size()));
    }
    if (!piece.empty()) {
      recipients.push_back(Recipient{WrittenAddress(piece), blind});
    }
    toText.remove_prefix(separator == std::string_view::npos ? toText.size() : separator + 1);
  }
  return recipients;
}

WrittenAddress::WrittenAddress(std::string_view text)
    : Text_(text), Problem_(ReadAddress(text, &Mailbox_)) {}

std::string_view AddressProblem(std::string_view address) { return ReadAddress(address, nullptr); }

bool IsGreetingName(std::string_view name) {
  if (name.starts_with('[') && name.ends_with(']')) {
    const std::string_view inner = name.substr(1, name.size() - 2);
    if (CompareNoCase(inner.substr(0, 5), "IPv6:") == 0) {
      const std::string_view address = inner.substr(5);
      return address.find('%') == std::string_view::npos && IsIpv6Literal(address);
    }
    return inner.find(':') == std::string_view::npos && IsAddressLiteral(inner);
  }
  if (name.empty() || name.size() > 253) return false;
  std::string_view label;
  for (std::size_t start = 0; start <= name.size(); start += label.size() + 1) {
    label = name.substr(start, name.find('.', start) - start);
    if (!IsDomainLabel(label)) return false;  // a final dot leaves an empty one
  }
  return !std::all_of(label.begin(), label.end(), &IsDecimalDigit);
}

}  // namespace dorvane
