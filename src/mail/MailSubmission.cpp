/*
 * Runs mail transactions by calling the step functions on one shared SubmissionContext, which
 * holds the session and what must be remembered between messages. Connect creates the session and
 * clears that memory; Send and SendWindow then update it. ResetFirst makes the next message start
 * with RSET, Ahead holds an envelope already written for the next message, and LastAccepted with
 * Settled tells whether an acceptance still awaits confirmation. Failures come back as
 * SubmissionResult values, and a caller has to check Usable before sending again.
 */
#include "mail/MailSubmission.h"

#include "mail/SubmissionSteps.h"
#include "platform/HostName.h"

namespace dorvane {

namespace ft = failure_text;

MailSubmission::MailSubmission(MailSettings settings, SubmissionEvents& events, SecretMasks& masks)
    : Context_(std::move(settings), events, masks) {}

MailSubmission::~MailSubmission() = default;

// A failed connection is returned as it is and the credentials are not touched.
SubmissionResult MailSubmission::Open(std::string_view serverField, std::uint16_t defaultPort,
                                      const Credentials& credentials) {
  Context_.Status("Connect to server...");
  SubmissionResult result = Connect(serverField, defaultPort);
  return result.Succeeded() ? LogIn(credentials) : result;
}

SubmissionResult MailSubmission::Connect(std::string_view serverField, std::uint16_t defaultPort) {
  SubmissionContext& context = Context_;
  // The new session replaces any earlier one, and the flags below describe a single connection, so
  // they start over with it. A ResetFirst left from a refused message would make the first Send
  // here begin with RSET.
  context.Session = std::make_unique<SmtpSession>(context.Settings, context.Output);
  context.Session->Watch(&context.Waits);
  context.Secured = false;
  context.Reached = false;
  context.InsideData = false;
  context.ResetFirst = false;
  context.LastAccepted = false;
  context.DsnWarned = false;
  context.Accepted = 0;
  std::optional<ServerAddress> server;
  // server is filled only when the check succeeds, which is why it is dereferenced only after this
  // branch.
  if (SubmissionResult unusable = steps::CheckServer(context, serverField, defaultPort, server);
      !unusable.Succeeded()) {
    // The lookup code is reported for a bad server field alone; when the settings are what cannot
    // be used, it would mislead.
    if (context.Settings.Unusable.empty()) context.ReportCode(kCodeLookupFailed);
    return context.FinishStep(std::move(unusable));
  }
  return context.FinishStep(steps::OpenSession(context, *server));
}

SubmissionResult MailSubmission::LogIn(const Credentials& credentials) {
  // With either part missing no command is sent, and the session goes on without a login.
  if (credentials.Login.empty() || credentials.Password.empty()) {
    return {};
  }
  return Context_.FinishStep(steps::ChooseMechanismAndLogIn(Context_, credentials.Login.View(),
                                                            credentials.Password.View()));
}

SubmissionResult MailSubmission::Preview(std::string_view serverField, std::uint16_t defaultPort,
                                         const MailMessage& message, ByteSink& out,
                                         const std::function<void(std::uint64_t)>& sized) {
  std::optional<ServerAddress> server;
  if (SubmissionResult unusable = steps::CheckServer(Context_, serverField, defaultPort, server);
      !unusable.Succeeded()) {
    return unusable;
  }
  const MessageHead head = steps::ComposeHead(
      Context_, message, true, GreetingNameFor(platform::HostName(), /*localAddressLiteral=*/""));
  // Kept so that Boundary() answers after a preview as it does after a send.
  Context_.Boundary = head.Boundary;
  // Calling an empty std::function would throw, so it is tested first.
  if (sized) {
    sized(steps::MessageSizeOf(Context_, head, message));
  }
  return steps::WriteMessage(Context_, head, message, out);
}

SubmissionResult MailSubmission::Send(const MailMessage& message, AfterMessage after,
                                      const MailMessage* next) {
  SubmissionContext& context = Context_;
  // Cleared before any early return, so that a failure below cannot leave the previous message's
  // acceptance standing as this one's.
  context.LastAccepted = false;
  context.Settled = false;
  // A connection stuck inside a message cannot take a new command, so it is treated like none at
  // all: the envelope sent ahead is dropped and Usable tells the caller to reconnect.
  if (!IsOpen() || context.InsideData) {
    context.Ahead.reset();
    SubmissionResult result = context.MaskedFailure(ft::kConnect, FailureKind::kTemporary,
                                                    "no connection to send the mail over");
    result.Usable = false;
    return result;
  }
  // When RSET fails, this message was never started, and the RSET failure is returned as its
  // result.
  if (std::optional<SubmissionResult> refused = ResetAfterRefusal()) return *refused;
  SubmissionResult result = context.FinishStep(Transaction(message, after, next));
  context.LastAccepted = result.Succeeded();
  context.ResetFirst = !result.Succeeded();
  if (result.Succeeded()) ++context.Accepted;
  return result;
}

std::vector<SubmissionResult> MailSubmission::SendWindow(
    std::span<const MailMessage* const> messages, AfterMessage after) {
  SubmissionContext& context = Context_;
  // Tested before any state changes, so after an empty answer the caller can still send the first
  // message with Send.
  if (messages.empty() || !steps::WindowPossible(context)) return {};
  context.LastAccepted = false;
  context.Settled = false;
  context.LastProgress.clear();
  // A failed RSET gives a single result, however many messages were handed in.
  if (std::optional<SubmissionResult> refused = ResetAfterRefusal()) return {*refused};
  return steps::SendWindow(context, messages, after);
}

// RSET after a refused transaction, before the next MAIL FROM (RFC 5321 4.1.4). A "."
// ends the transaction whatever its reply: a message sent ahead needs no RSET.
std::optional<SubmissionResult> MailSubmission::ResetAfterRefusal() {
  SubmissionContext& context = Context_;
  if (!context.ResetFirst || context.Ahead) return std::nullopt;
  // Set again if RSET fails, so that a later message on this connection does not skip it.
  context.ResetFirst = false;
  if (const Reply reply = context.Session->Reset(); !reply.Expected) {
    context.ResetFirst = true;
    return context.FinishStep(
        steps::OutOfStep(reply)
            ? steps::OutOfStepBeforeDot(context, ft::kFrom, "RSET", reply)
            : context.ReplyFailure(ft::kFrom, "the server refused RSET", reply));
  }
  return std::nullopt;
}

// The dialogue of one message: the envelope up to DATA's 354, then the message and its
// final ".".
SubmissionResult MailSubmission::Transaction(const MailMessage& message, AfterMessage after,
                                             const MailMessage* next) {
  Context_.LastProgress.clear();
  // An envelope sent ahead already ended in DATA, so that message can no longer go as BDAT chunks.
  if (!Context_.Ahead && steps::SendsInChunks(Context_, after, next)) {
    return steps::SendInChunks(Context_, message, after);
  }
  MessageHead head;
  // OpenTransaction fills head, and SendMessage writes the message from that same head.
  if (SubmissionResult failed = steps::OpenTransaction(Context_, message, head);
      !failed.Succeeded()) {
    return failed;
  }
  return steps::SendMessage(Context_, head, message, after, next);
}

SubmissionResult MailSubmission::Settle() { return steps::Settle(Context_); }

SubmissionResult MailSubmission::Close() { return steps::Close(Context_); }

bool MailSubmission::Ready() {
  SubmissionContext& context = Context_;
  if (!context.Session || context.InsideData) {
    return false;
  }
  // Replies to the envelope sent ahead would look like unasked input to Idle, so they are read
  // first. They are stored for the next Send, and the test on Replies keeps a second call from
  // reading them again.
  if (context.Ahead && !context.Ahead->Replies && context.Session->IsOpen()) {
    context.Ahead->Replies = context.Session->ReadGroup(context.Ahead->Group);
  }
  return context.Session->Idle();
}

}  // namespace dorvane
