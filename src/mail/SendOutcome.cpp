#include "mail/SendOutcome.h"

#include "mail/Trace.h"

namespace dorvane {

FailureKind KindOfRefusal(const Reply& reply) {
  switch (reply.Missing) {
    case NoReply::kClosed:
    case NoReply::kTimedOut:
    case NoReply::kSendFailed:
      return FailureKind::kTemporary;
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

Bytes RefusalReason(std::string_view what, const Reply& reply) {
  const Bytes said = reply.Present() ? Printable(OneLine(reply.Text))
                                     : "no reply (" + DescribeMissing(reply) + ")";
  return Bytes(what) + ": " + said;
}

}  // namespace dorvane
