#pragma once
// Addresses as the user wrote them, made into what the SMTP envelope needs.

#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace dorvane {

// The mailbox of an address: the text inside <...> when there is one
// ("Ann <ann@example.org>"), else the whole value; line breaks and blanks at its ends out.
Bytes EnvelopeAddress(std::string_view value);

// The recipients of a To text cut at "," and ";", each without blanks at its ends
// (AddressProblem tells which of them may go into the envelope); empty pieces are not
// recipients.
std::vector<Bytes> CutRecipients(std::string_view toText);

// Why an address (a sender, or one recipient with blanks at its ends removed) cannot go
// into MAIL FROM or RCPT TO as it stands; empty when it can. Refused: a control byte
// anywhere, "<" or ">" other than the one pair that encloses the address, text after
// that pair, and a blank in the address outside a quoted local part. Nothing refused can
// add a parameter or a command to the envelope ("a@b> NOTIFY=SUCCESS").
std::string_view AddressProblem(std::string_view address);

}  // namespace dorvane
