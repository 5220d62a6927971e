#include "mail/SubmissionContext.h"

#include <chrono>
#include <string>

namespace dorvane {

bool LeavesConnectionUsable(const Reply& last) { return last.Present() && last.Code != 421; }

Bytes WholeSeconds(std::chrono::milliseconds duration) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(duration).count()) + " s";
}

SubmissionResult FailureResult(std::string_view breakText, FailureKind kind, Bytes reason) {
  SubmissionResult result;
  result.BreakText = breakText;
  result.Kind = kind;
  result.Reason = std::move(reason);
  return result;
}

SubmissionContext::SubmissionContext(MailSettings settings, SubmissionEvents& events,
                                     SecretMasks& masks)
    : Settings(std::move(settings)),
      Events(events),
      Masks(masks),
      Output(Settings.Trace, masks, Settings.TraceLabel) {
  // The login comes from the caller as Credentials: no copy of DORVANE_PASSWORD stays
  // here for the whole session.
  Settings.Password.Wipe();
  Random.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  if (!Settings.VerifyCertificates) {
    // Loud at every run, trace or not: the user must not forget it is set.
    Trace(true, Masks)
        .Write("warning: ",
               "DORVANE_TLS_VERIFY=0: the server's certificate is not checked, so "
               "anyone on the way can pose as the server and read the mail and the login");
  }
}

SubmissionResult SubmissionContext::MaskedFailure(std::string_view breakText, FailureKind kind,
                                                  const Bytes& reason) const {
  return FailureResult(breakText, kind, Masks.Masked(reason));
}

SubmissionResult SubmissionContext::ReplyFailure(std::string_view breakText, std::string_view what,
                                                 const Reply& reply) const {
  return MaskedFailure(breakText, KindOfRefusal(reply), MaskedRefusal(what, reply));
}

Bytes SubmissionContext::MaskedRefusal(std::string_view what, const Reply& reply) const {
  Reply shown = reply;
  shown.Text = Masks.Masked(reply.Text);
  return RefusalReason(what, shown);
}

SubmissionResult SubmissionContext::FinishStep(SubmissionResult result) {
  const std::optional<Reply> last = Session ? Session->Last() : std::nullopt;
  if (last) {
    LastReply = *last;
    LastReply->Text = Masks.Masked(last->Text);
  }
  result.ServerReached = Reached;
  result.Usable = IsOpen() && !InsideData && (!last || LeavesConnectionUsable(*last));
  return result;
}

void SubmissionContext::GiveUpConnection() {
  Session->Close();
  InsideData = false;
  Ahead.reset();
}

void SubmissionContext::Status(std::string_view text) {
  const Bytes shown = Masks.Masked(text);
  Output.Write("status: ", shown);
  Events.Status(shown);
}

// An attachment's progress goes out, to the events and the trace, only when its text
// changes, at a new percentage or a new file: at most about a hundred texts per file
// however large it is, where one per line would cost time and flood a trace.
void SubmissionContext::Progress(const Bytes& text) {
  if (text == LastProgress) {
    return;
  }
  LastProgress = text;
  Status(text);
}

void WaitReport::StillWaiting(const ReplyWait& wait) {
  if (wait.Waited < kWaitShownAfter) {
    return;
  }
  Bytes line = "waiting for " + Bytes(wait.Awaited) + ": " + std::to_string(wait.Waited.count()) +
               " s of " + WholeSeconds(wait.Limit);
  if (!Hint.empty()) {
    line += "; " + Hint;
  }
  Events_.Waiting(line);
  Shown_ = true;
}

void WaitReport::WaitOver() {
  if (Shown_) {
    Shown_ = false;
    Events_.WaitOver();
  }
}

}  // namespace dorvane
