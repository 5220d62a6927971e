#include "mail/qvSMTP.h"

#include <limits>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "base/TerminalText.h"
#include "mail/MailAddress.h"
#include "platform/Interruption.h"
#include "runtime/ArrayInterface.h"
#include "runtime/TData.h"

namespace dorvane {

namespace {

Bytes Joined(std::string_view a, std::string_view b) {
  Bytes text(a);
  text.append(b);
  return text;
}

// Clears a flag when the exchange ends, whichever way it ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : Flag_(flag) { Flag_ = true; }
  ~RunningFlag() { Flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& Flag_;
};

}  // namespace

void TQVSMTP::ElementEvents::Status(std::string_view text) {
  FireStr(Owner_.OnStatus, Bytes(text));
}

void TQVSMTP::ElementEvents::ConnectCode(std::int32_t code) { FireInt(Owner_.OnStatus, code); }

void TQVSMTP::ElementEvents::Waiting(std::string_view line) { FireStr(Owner_.OnWait, Bytes(line)); }

void TQVSMTP::ElementEvents::WaitOver() { FireNull(Owner_.OnWait); }

// The names of the attachment list, without blanks at their ends; empty ones are skipped.
TQVSMTP::AttachmentList TQVSMTP::ReadAttachmentList() {
  AttachmentList list;
  TArrayInterface* const array = ReadArray(Attachments);
  if (array == nullptr) {
    return list;
  }
  for (std::int32_t index = 0; index < std::numeric_limits<std::int32_t>::max(); ++index) {
    TData position;
    MakeInt(position, index);
    TData item;
    if (!array->GetItem(position, item)) {
      break;
    }
    list.Listed = true;
    if (Bytes name(TrimBlanksAndTabs(ToText(item))); !name.empty()) {
      list.Files.push_back(MailAttachment{std::move(name), {}});
    }
  }
  return list;
}

// Data points are read at the moment the exchange needs them, in the order Attachments,
// Body, From, To, Host, Login, Password, Subject: the files are opened and the sender
// and recipients checked before connecting, the subject read before MAIL, whose
// declarations depend on the whole message.
void TQVSMTP::Send(TData& value, std::uint16_t /*index*/) {
  if (Running_) {
    return;
  }
  const RunningFlag running(Running_);
  // Ctrl+C, SIGTERM or SIGHUP from here on ends the send with a word on the mail.
  const platform::InterruptibleScope interruptible;
  Accepted = false;
  ServerReached = false;
  Outcome = SendOutcome();
  AttachmentBytes_ = 0;
  AttachmentBytesSent_ = 0;
  ElementEvents events(*this);
  MailSettings settings = Settings != nullptr ? Settings->Copy() : MailSettings::FromEnvironment();
  if (Settings != nullptr) Settings->Password = SecretText();
  SecretMasks& masks = Masks != nullptr ? *Masks : OwnMasks_;
  // DORVANE_PASSWORD serves a login typed without a password; it is masked from now on,
  // and wiped once the login step is over, whichever way it ends.
  SecretText passwordSetting = std::move(settings.Password);
  masks.Hide(passwordSetting.View());
  MailSubmission submission(std::move(settings), events, masks);

  AttachmentList attachments = ReadAttachmentList();
  if (const SubmissionResult opened = MailSubmission::OpenAttachments(attachments.Files);
      !opened.Succeeded()) {
    EndBeforeConnecting(submission, opened);
    return;
  }
  for (const MailAttachment& attachment : attachments.Files) {
    AttachmentBytes_ += attachment.File.Size();
  }
  const SharedText body = ReadSharedText(value, Body, "");
  MailMessage message;
  message.Body = body;
  message.Files = attachments.Files;
  message.Multipart = attachments.Listed;
  if (const SubmissionResult checked = ReadEnvelope(value, message.Envelope);
      !checked.Succeeded()) {
    EndBeforeConnecting(submission, checked);
    return;
  }
  SubmissionResult result = Exchange(value, submission, message, std::move(passwordSetting));
  if (!result.Succeeded() && platform::Interrupted()) {
    result = InterruptedSend(std::move(result));
  }
  const SubmissionResult closed = submission.Close();
  End(submission, result.Succeeded() ? closed : result);
}

SubmissionResult TQVSMTP::ReadEnvelope(TData& incoming, MailEnvelope& envelope) {
  envelope.Sender = ReadText(incoming, FromPoint, From);
  if (SubmissionResult checked = MailSubmission::CheckSender(envelope.Sender);
      !checked.Succeeded()) {
    return checked;
  }
  envelope.ToText = ReadText(incoming, ToPoint, To);
  envelope.Recipients = CutRecipients(envelope.ToText);
  return MailSubmission::CheckRecipients(envelope.Recipients);
}

// Connect, log in, send: each step reads its points only when the one before succeeded.
SubmissionResult TQVSMTP::Exchange(TData& incoming, MailSubmission& submission,
                                   MailMessage& message, SecretText passwordSetting) {
  Status(submission, "Connect to server...");
  SubmissionResult result = submission.Connect(ReadText(incoming, HostPoint, Host), Port);
  if (!result.Succeeded()) {
    return result;
  }
  result = submission.LogIn(ReadCredentials(incoming, std::move(passwordSetting)));
  if (!result.Succeeded()) {
    return result;
  }
  message.Envelope.Subject = ReadText(incoming, SubjectPoint, Subject);
  result = submission.Send(message, AfterMessage::kQuit);
  Boundary = submission.Boundary();
  return result;
}

// A send the user stopped: whichever step it stopped in, what matters is whether the
// server may have the mail.
SubmissionResult TQVSMTP::InterruptedSend(SubmissionResult result) {
  result.Kind = FailureKind::kInterrupted;
  result.Reason = result.DotSent
                      ? "interrupted after the message went out; the server's answer was not "
                        "read, so the mail may have been delivered"
                      : "interrupted: the mail was not sent";
  return result;
}

// The login and the password as typed; a login without a password takes passwordSetting
// (DORVANE_PASSWORD), which keeps it off the command line.
Credentials TQVSMTP::ReadCredentials(TData& incoming, SecretText passwordSetting) {
  Credentials credentials;
  credentials.Login = SecretText(ReadText(incoming, LoginPoint, Login));
  credentials.Password = LoginPassword(credentials.Login.View(),
                                       SecretText(ReadText(incoming, PasswordPoint, Password)),
                                       std::move(passwordSetting));
  return credentials;
}

// A failure found before connecting: no status, no connection, the outcome at once.
void TQVSMTP::EndBeforeConnecting(const MailSubmission& submission,
                                  const SubmissionResult& result) {
  Outcome = SendOutcome{result.Kind, result.Reason};
  TraceFailure(submission, result);
  FireStr(OnResult, Bytes(result.BreakText));
}

// The outcome, once the connection is closed. After a failure the last server reply
// follows as a status, except when the final "." was refused.
void TQVSMTP::End(const MailSubmission& submission, const SubmissionResult& result) {
  const std::optional<Reply>& last = submission.LastReply();
  if (last) {
    ServerText = last->Text;
  }
  ServerReached = result.ServerReached;
  Outcome = SendOutcome{result.Kind, result.Reason};
  if (result.Succeeded()) {
    Accepted = true;
    FireNull(OnResult);
    return;
  }
  TraceFailure(submission, result);
  FireStr(OnResult, Bytes(result.BreakText));
  if (result.BreakText != failure_text::kBody) {
    // For the element's listeners only: the trace has shown the server's replies.
    FireStr(OnStatus, Joined("Connect close:", ServerText));
  }
}

// The trace's last word on a failure: the step that failed and why, in the reason's
// words, never the server's latest reply, which may be an earlier step's success.
void TQVSMTP::TraceFailure(const MailSubmission& submission, const SubmissionResult& result) {
  submission.Output().Write("failed: ", Joined(result.BreakText, Joined(": ", result.Reason)));
}

void TQVSMTP::Status(const MailSubmission& submission, std::string_view text) {
  submission.Output().Write("status: ", text);
  FireStr(OnStatus, Bytes(text));
}

void TQVSMTP::AttachmentBytes(TData& reply, std::uint16_t /*index*/) {
  MakeReal(reply, static_cast<double>(AttachmentBytes_));
}

void TQVSMTP::AttachmentBytesSent(TData& reply, std::uint16_t /*index*/) {
  MakeReal(reply, static_cast<double>(AttachmentBytesSent_));
}

}  // namespace dorvane
