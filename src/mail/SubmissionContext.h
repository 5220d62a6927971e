#pragma once
// What the steps of a submission share: the settings, where their words go (events,
// trace, masks), the session, and what the dialogue has learnt so far. Each step is a
// function over it (SubmissionSteps.h); MailSubmission owns one and calls the steps.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "mail/MailSettings.h"
#include "mail/MailTransaction.h"
#include "mime/MimeComposer.h"
#include "smtp/MailParameters.h"
#include "smtp/SecretMasks.h"
#include "smtp/SmtpSession.h"
#include "smtp/Trace.h"

namespace dorvane {

// A duration as the reasons and the wait lines show it: whole seconds, rounded up.
Bytes WholeSeconds(std::chrono::milliseconds duration);

// Whether the server can take another command after this reply.
bool LeavesConnectionUsable(const Reply& last);

// A message made ready for MAIL FROM: its head, settled first so that its size can be
// declared, and what MAIL FROM and RCPT TO declare beside the addresses.
struct DeclaredMessage {
  MessageHead Head;
  MailParameters Parameters;
};

// A message whose MAIL, RCPT and DATA went out with the previous message's ".", and
// their replies once read.
struct EnvelopeAhead {
  MessageHead Head;
  std::vector<SmtpSession::GroupCommand> Group;
  std::optional<std::vector<Reply>> Replies;
};

// Turns the transport's word on a long wait into a line for the events.
class WaitReport final : public WaitWatcher {
 public:
  explicit WaitReport(SubmissionEvents& events) : Events_(events) {}
  void StillWaiting(const ReplyWait& wait) override;
  void WaitOver() override;
  Bytes Hint;  // said after the time on the line of the wait under way

 private:
  SubmissionEvents& Events_;
  bool Shown_ = false;
};

struct SubmissionContext {
  // masks are the run's: they must outlive the context.
  SubmissionContext(MailSettings settings, SubmissionEvents& events, SecretMasks& masks);

  bool IsOpen() const { return Session && Session->IsOpen(); }

  // The failed results of the steps. Every reason passes the masks, so that a server's
  // text quoted in it hides any secret of the run.
  SubmissionResult MaskedFailure(std::string_view breakText, FailureKind kind,
                                 const Bytes& reason) const;
  // A step the server's reply ended: its kind from the reply, the reason quoting it.
  SubmissionResult ReplyFailure(std::string_view breakText, std::string_view what,
                                const Reply& reply) const;
  // RefusalReason with the reply's text masked before it is made printable and cut, so
  // that no piece of a secret survives either.
  Bytes MaskedRefusal(std::string_view what, const Reply& reply) const;

  // Every step that spoke with the server ends here: the server's latest text is kept,
  // and the result says whether the connection can take another command.
  SubmissionResult FinishStep(SubmissionResult result);
  // The replies out of step or the message given up: nothing the server says next can
  // be matched to our commands, so the connection is closed.
  void GiveUpConnection();

  void Status(std::string_view text);
  // An attachment's progress, passed on only when its text changes.
  void Progress(const Bytes& text);
  // kCodeLookupFailed or kCodeConnectFailed, for the events; the trace has the why.
  void ReportCode(std::int32_t code) { Events.ConnectCode(code); }

  MailSettings Settings;
  SubmissionEvents& Events;
  SecretMasks& Masks;
  WaitReport Waits{Events};
  Trace Output;
  std::unique_ptr<SmtpSession> Session;
  std::mt19937 Random;

  // What the dialogue has learnt: of the connection,
  std::optional<Reply> LastReply;  // the latest reply (not QUIT's), its text masked
  bool Secured = false;            // the connection runs over TLS
  bool Reached = false;            // the latest Connect made a connection
  bool DsnWarned = false;          // the warning that this server offers no DSN is out
  std::uint64_t Accepted = 0;      // messages accepted on this connection
  // and of the messages on it.
  Bytes Boundary;                      // of the latest message; empty for a plain one
  Bytes LastProgress;                  // the progress text shown last
  bool InsideData = false;             // between an accepted DATA and the final "."
  bool ResetFirst = false;             // the previous transaction failed: RSET before MAIL
  bool LastAccepted = false;           // the latest message was accepted
  bool Settled = false;                // and its acceptance was settled
  std::optional<EnvelopeAhead> Ahead;  // the next message's envelope, already sent
};

}  // namespace dorvane
