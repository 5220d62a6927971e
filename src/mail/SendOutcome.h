#pragma once
// What became of the latest send, for the exit code and the reason line: the kind of
// failure and a plain-words reason that quotes the server or the system, never a secret.

#include "base/Bytes.h"
#include "platform/TlsTypes.h"
#include "smtp/Reply.h"

namespace dorvane {

enum class FailureKind {
  kNone,         // the server accepted the mail
  kTemporary,    // 4xx, a time limit, a lost connection, an unreachable server
  kNoHost,       // the name service says the server's name does not exist
  kPermanent,    // 5xx, or a server that breaks the protocol
  kCredentials,  // the server refused the login
  kInput,        // a listed file is missing or unreadable
  kAddress,      // a sender or recipient that cannot go into the envelope as it stands
  kConfig,       // the server field or a setting cannot be used
  kInterrupted,  // the user stopped the send (Ctrl+C, SIGTERM, SIGHUP)
};

struct SendOutcome {
  FailureKind Kind = FailureKind::kNone;
  Bytes Reason;  // empty after a success
};

// The kind a reply (or its absence) makes of a failed step.
FailureKind KindOfRefusal(const Reply& reply);
// The same for the login or the password, where a 5xx is the credentials' fault.
FailureKind KindOfLoginRefusal(const Reply& reply);
// The same for an AUTH command: 534 (mechanism too weak for the account), 535 (refused
// credentials) and 538 (encryption required for the account) are the credentials' fault
// (RFC 4954); anything else as any refusal.
FailureKind KindOfAuthRefusal(const Reply& reply);

// The kind a failed TLS handshake makes: a fault of the setup is the settings', a lost
// or slow handshake is temporary, anything else is permanent.
FailureKind KindOfTlsFailure(platform::TlsFailureKind failure);

// The server's reply as a reason quotes it: on one line, printable, cut to a length that
// holds any useful text; or why there was none.
Bytes ReplyInWords(const Reply& reply);

// "<what>: " and the server's reply on one line, or why there was none. A reply below
// 4xx is no refusal: "the server refused X" then reads "unexpected reply to X".
Bytes RefusalReason(std::string_view what, const Reply& reply);

}  // namespace dorvane
