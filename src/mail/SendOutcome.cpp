#include "mail/SendOutcome.h"

#include "base/TerminalText.h"
#include "smtp/Trace.h"

namespace dorvane {

FailureKind KindOfRefusal(const Reply& reply) {
  switch (reply.Missing) {
    case NoReply::kClosed:
    case NoReply::kTimedOut:
    case NoReply::kSendFailed:
      return FailureKind::kTemporary;
    case NoReply::kInterrupted:
      return FailureKind::kInterrupted;
    case NoReply::kMalformed:
    case NoReply::kTooLong:
    case NoReply::kEarly:
      return FailureKind::kPermanent;
    case NoReply::kNone:
      break;
  }
  return reply.Class() == 4 ? FailureKind::kTemporary : FailureKind::kPermanent;
}

FailureKind KindOfLoginRefusal(const Reply& reply) {
  return reply.Present() && reply.Class() == 5 ? FailureKind::kCredentials : KindOfRefusal(reply);
}

FailureKind KindOfAuthRefusal(const Reply& reply) {
  const bool credentials =
      reply.Present() && (reply.Code == 534 || reply.Code == 535 || reply.Code == 538);
  return credentials ? FailureKind::kCredentials : KindOfRefusal(reply);
}

namespace {

// Enough for any useful server text; a reply of hundreds of lines stays whole in the trace.
constexpr std::size_t kServerTextShown = 300;

}  // namespace

Bytes ReplyInWords(const Reply& reply) {
  return reply.Present() ? CutToLength(Printable(OneLine(reply.Text)), kServerTextShown)
                         : "no reply (" + DescribeMissing(reply) + ")";
}

Bytes RefusalReason(std::string_view what, const Reply& reply) {
  const Bytes said = ReplyInWords(reply);
  // A 1xx, 2xx or 3xx reply that is not the one a command awaits is out of turn, not a
  // refusal: "the server refused AUTH LOGIN: 250 Ok" would mislead.
  constexpr std::string_view kRefused = "the server refused ";
  if (reply.Present() && reply.Class() < 4 && what.starts_with(kRefused)) {
    return "unexpected reply to " + Bytes(what.substr(kRefused.size())) + ": " + said;
  }
  return Bytes(what) + ": " + said;
}

FailureKind KindOfTlsFailure(platform::TlsFailureKind failure) {
  switch (failure) {
    case platform::TlsFailureKind::kNone:
      return FailureKind::kNone;
    case platform::TlsFailureKind::kSetup:
      return FailureKind::kConfig;
    case platform::TlsFailureKind::kTimedOut:
    case platform::TlsFailureKind::kClosed:
      return FailureKind::kTemporary;
    case platform::TlsFailureKind::kHandshake:
    case platform::TlsFailureKind::kUntrusted:
    case platform::TlsFailureKind::kNameMismatch:
    case platform::TlsFailureKind::kExpired:
    case platform::TlsFailureKind::kCertificate:
    case platform::TlsFailureKind::kNotPinned:
      break;
  }
  return FailureKind::kPermanent;
}

}  // namespace dorvane
