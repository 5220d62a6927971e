// The check of senders and recipients before connecting: whatever it accepts gives a
// mailbox that stays one path in MAIL FROM or RCPT TO, with no parameter, command or
// control byte behind it; whatever holds a control byte is refused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "mail/MailAddress.h"

namespace dorvane {
namespace {

using fuzz::Require;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// Read independently of the checker: a leading quoted part may hold blanks and escaped
// bytes; after it, and in a mailbox without one, no blank may follow.
bool BlankOnlyInLeadingQuotes(std::string_view mailbox) {
  std::size_t at = 0;
  if (!mailbox.empty() && mailbox[0] == '"') {
    bool escaped = false;
    for (at = 1; at < mailbox.size(); ++at) {
      if (escaped) {
        escaped = false;
      } else if (mailbox[at] == '\\') {
        escaped = true;
      } else if (mailbox[at] == '"') {
        break;
      }
    }
    if (at == mailbox.size()) at = 0;  // no closing quote: nothing was quoted
  }
  return mailbox.find(' ', at) == std::string_view::npos;
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const std::string_view problem = AddressProblem(address);
  const bool hasControl = std::any_of(address.begin(), address.end(), IsControl);
  Require(!hasControl || !problem.empty(), "a control byte is refused", address);
  if (!problem.empty()) return 0;

  const Bytes mailbox = EnvelopeAddress(address);
  Require(std::none_of(mailbox.begin(), mailbox.end(), IsControl), "no control byte", mailbox);
  Require(mailbox.find_first_of("<>") == Bytes::npos, "no angle bracket in the path", mailbox);
  Require(BlankOnlyInLeadingQuotes(mailbox), "no blank outside the quoted local part", mailbox);
  Require(mailbox == TrimBlanksAndTabs(mailbox), "no blank at the ends", mailbox);
  return 0;
}
