#pragma once
// Addresses as the user wrote them, made into what the SMTP envelope needs.

#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace dorvane {

// The mailbox of an address: the text inside <...> when there is one
// ("Ann <ann@example.org>"), else the whole value; line breaks and blanks at its ends out.
Bytes EnvelopeAddress(std::string_view value);

// The recipients of a To text cut at "," and ";", each without line breaks and blanks
// at its ends; empty pieces are not recipients.
std::vector<Bytes> CutRecipients(std::string_view toText);

// A name fit for EHLO and Message-ID: letters, digits, "-" and "." in labels that are
// not empty, at most 253 bytes.
bool IsPlausibleDomain(std::string_view name);

}  // namespace dorvane
