#pragma once
// Addresses as the user wrote them, made into what the SMTP envelope needs.

#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace dorvane {

// The mailbox of an address: the text inside <...> when there is one
// ("Ann <ann@example.org>"), else the whole value; line breaks and blanks at its ends out.
Bytes EnvelopeAddress(std::string_view value);

// An address as the user wrote it, read once when it is set: the mailbox that MAIL FROM
// or RCPT TO carries (as EnvelopeAddress gives it) and why it cannot go into the envelope
// (as AddressProblem tells), so that no later step parses it again. It is set from a text
// as a text is: envelope.Sender = "Ann <ann@example.org>".
class WrittenAddress {
 public:
  WrittenAddress() = default;
  WrittenAddress(std::string_view text);
  WrittenAddress(const char* text) : WrittenAddress(std::string_view(text)) {}
  WrittenAddress(const Bytes& text) : WrittenAddress(std::string_view(text)) {}

  const Bytes& Text() const { return Text_; }        // as written
  const Bytes& Mailbox() const { return Mailbox_; }  // empty when there is a Problem
  std::string_view Problem() const { return Problem_; }

 private:
  Bytes Text_;
  Bytes Mailbox_;
  std::string_view Problem_;
};

// One recipient as the user wrote it.
struct Recipient {
  WrittenAddress Address;  // as written, without blanks at its ends (and without "bcc:")
  bool Blind = false;      // written "bcc:address": in the envelope, not in the To header
};

// The recipients of a To text cut at "," and ";", each without blanks at its ends
// (AddressProblem tells which of them may go into the envelope); empty pieces are not
// recipients. A piece that starts with "bcc:" (any case) is a blind recipient: the colon
// cannot stand unquoted in a mailbox's local part, so no usable address reads so.
std::vector<Recipient> CutRecipients(std::string_view toText);

// Why an address (a sender, or one recipient with blanks at its ends removed) cannot go
// into MAIL FROM or RCPT TO as it stands; empty when it can. Refused: a control byte
// anywhere, "<" or ">" other than the one pair that encloses the address, text after
// that pair, and a blank in the address outside a quoted local part. Nothing refused can
// add a parameter or a command to the envelope ("a@b> NOTIFY=SUCCESS").
std::string_view AddressProblem(std::string_view address);

// A name EHLO may declare (RFC 5321 section 4.1.3): a domain name of letters, digits and
// inner hyphens in labels of at most 63 bytes, at most 253 bytes in all and not ending in
// a number (a bare address is no name); or an address literal, "[192.0.2.7]" or
// "[IPv6:2001:db8::7]".
bool IsGreetingName(std::string_view name);

}  // namespace dorvane
