#include "mail/ConnectionReuse.h"

#include <algorithm>
#include <utility>

#include "platform/Interruption.h"

namespace dorvane {

bool SameConnection(const OutgoingMail& a, const OutgoingMail& b) {
  return a.Server == b.Server && a.Login.Login.View() == b.Login.Login.View() &&
         a.Login.Password.View() == b.Login.Password.View();
}

ConnectionReuse::Key::Key(const OutgoingMail& mail)
    : Server(mail.Server), Login(mail.Login.Login.View()), Password(mail.Login.Password.View()) {}

bool ConnectionReuse::Key::Matches(const OutgoingMail& mail) const {
  return !Server.empty() && Server == mail.Server && Login == mail.Login.Login.View() &&
         Password == mail.Login.Password.View();
}

ConnectionReuse::ConnectionReuse(const MailSettings& settings, SubmissionEvents& events,
                                 SecretMasks& masks, LoginMemory* logins)
    : Settings_(settings),
      Events_(events),
      Masks_(masks),
      Logins_(logins != nullptr ? *logins : OwnLogins_) {}

ConnectionReuse::~ConnectionReuse() { Close(); }

SubmissionResult ConnectionReuse::Send(OutgoingMail& mail, const OutgoingMail* next, bool last) {
  // The mail after a doubtful one went out once already, as the envelope sent ahead.
  return Attempt(mail, next, last, std::exchange(TriedAhead_, false) ? 1 : 0);
}

std::vector<SubmissionResult> ConnectionReuse::SendSome(std::span<OutgoingMail* const> mails,
                                                        bool inputEnded) {
  OutgoingMail& first = *mails.front();
  std::size_t same = 1;
  while (same < mails.size() && SameConnection(first, *mails[same])) ++same;
  const bool last = same < mails.size() || inputEnded;
  if (std::optional<std::vector<SubmissionResult>> sent = SendWindow(mails.first(same), last)) {
    return *sent;
  }
  return {Send(first, same > 1 ? mails[1] : nullptr, last && same == 1)};
}

SubmissionResult ConnectionReuse::Attempt(OutgoingMail& mail, const OutgoingMail* next, bool last,
                                          int attempt) {
  const MailMessage* ahead = Ahead(mail, next, last);
  for (;; ++attempt) {
    if (std::optional<SubmissionResult> unready = Ready(mail)) return *unready;
    SubmissionResult sent =
        Submission_->Send(mail.Message, last ? AfterMessage::kQuit : AfterMessage::kMore, ahead);
    if (sent.Succeeded()) {
      ++Carried_;
      return Settled(mail, ahead != nullptr, last);
    }
    const bool again =
        attempt == 0 && !sent.DotSent && !platform::Interrupted() && WorthNewConnection(sent);
    if (again || !sent.Usable) Close();
    if (!again || !Reopen(mail)) return sent;
  }
}

std::optional<SubmissionResult> ConnectionReuse::Ready(const OutgoingMail& mail) {
  if (!Fits(mail)) {
    Close();
    if (Logins_.Refused(mail.Server, mail.Login)) return LoginRefusedBefore();
    if (SubmissionResult opened = Open(mail); !opened.Succeeded()) return opened;
  }
  if (LoginFailure_) return *LoginFailure_;
  return std::nullopt;
}

// A window of mails in flight, when the connection takes one (see MailSubmission::
// SendWindow); the mails it left untried go once more, one by one.
std::optional<std::vector<SubmissionResult>> ConnectionReuse::SendWindow(
    std::span<OutgoingMail* const> mails, bool last) {
  if (mails.size() < 2 || TriedAhead_) return std::nullopt;
  if (std::optional<SubmissionResult> unready = Ready(*mails.front())) {
    return std::vector<SubmissionResult>{*unready};
  }
  std::vector<const MailMessage*> messages;
  for (const OutgoingMail* mail : mails) messages.push_back(&mail->Message);
  std::vector<SubmissionResult> results =
      Submission_->SendWindow(messages, last ? AfterMessage::kQuit : AfterMessage::kMore);
  if (results.empty()) return std::nullopt;
  Carried_ += static_cast<int>(std::count_if(
      results.begin(), results.end(), [](const SubmissionResult& r) { return r.Succeeded(); }));
  if (last && results.size() == mails.size()) {
    // QUIT went with the last chunk: its reply settles the last acceptance.
    if (SubmissionResult closed = Close(); !closed.Succeeded()) {
      const auto accepted = std::find_if(results.rbegin(), results.rend(),
                                         [](const SubmissionResult& r) { return r.Succeeded(); });
      if (accepted != results.rend()) *accepted = closed;
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (WorthAnotherTry(results[i]) && Reopen(*mails[i])) {
      results[i] = Attempt(*mails[i], nullptr, false, 1);
    }
  }
  return results;
}

SubmissionResult ConnectionReuse::Close() {
  if (!Submission_) return {};
  SubmissionResult closed = Submission_->Close();
  Submission_.reset();
  Current_ = Key();
  LoginFailure_.reset();
  return closed;
}

bool ConnectionReuse::Fits(const OutgoingMail& mail) const {
  return Submission_ && Current_.Matches(mail) && Submission_->Ready();
}

const MailMessage* ConnectionReuse::Ahead(const OutgoingMail& mail, const OutgoingMail* next,
                                          bool last) const {
  if (next == nullptr || last || !SameConnection(mail, *next)) return nullptr;
  return NoEnvelopeAhead_.contains(Bytes(mail.Server)) ? nullptr : &next->Message;
}

// The accepted mail's outcome once the replies after its 250 are in: the envelope sent
// ahead's, NOOP's, or QUIT's when the connection ends with it.
SubmissionResult ConnectionReuse::Settled(const OutgoingMail& mail, bool aheadSent, bool last) {
  SubmissionResult settled = last ? Close() : Submission_->Settle();
  if (settled.AheadUnanswered) {
    // A server that drops what follows the "." would cost a full wait on every mail.
    NoEnvelopeAhead_.insert(Bytes(mail.Server));
  }
  TriedAhead_ = aheadSent && !settled.Succeeded();
  return settled;
}

// The connection and the login. A login that cannot be made on a connection that stays
// usable (no AUTH offered, no TLS for it) keeps the connection: the mails with the same
// login fail alike on it, without a connection each.
SubmissionResult ConnectionReuse::Open(const OutgoingMail& mail) {
  LoginMemory::Try login = Logins_.Begin(mail.Server, mail.Login);
  if (login.RefusedBefore()) return LoginRefusedBefore();
  Submission_ = std::make_unique<MailSubmission>(Settings_.Copy(), Events_, Masks_);
  Carried_ = 0;
  SubmissionResult connected = Submission_->Connect(mail.Server, kDefaultSmtpPort);
  if (!connected.Succeeded()) {
    Close();
    return connected;
  }
  Current_ = Key(mail);
  SubmissionResult loggedIn = Submission_->LogIn(mail.Login);
  if (loggedIn.Succeeded()) {
    login.Accepted();
    return loggedIn;
  }
  if (loggedIn.Kind == FailureKind::kCredentials) {
    login.Refused();
  } else if (loggedIn.Usable && Submission_->IsOpen()) {
    LoginFailure_ = loggedIn;
    return loggedIn;
  }
  Close();
  return loggedIn;
}

// A login the server refused is not tried again for the mails after it: each try would
// count against the account, and many may lock it.
SubmissionResult ConnectionReuse::LoginRefusedBefore() {
  SubmissionResult result =
      FailureResult(failure_text::kPassword, FailureKind::kCredentials,
                    "the server refused this login for an earlier mail of the batch; it is "
                    "not tried again");
  result.Usable = false;
  return result;
}

// A connection that is gone (421, closed, silent, out of step) or a server that states a
// limit of messages per connection (452 after some were taken on it).
bool ConnectionReuse::WorthNewConnection(const SubmissionResult& sent) const {
  if (sent.Kind != FailureKind::kTemporary) return false;
  if (!sent.Usable) return true;
  const std::optional<Reply>& last = Submission_->LastReply();
  return Carried_ > 0 && last && last->Code == 452;
}

// A mail of a window that was not judged, or met a connection that is gone before its
// end went out: nothing of it was accepted.
bool ConnectionReuse::WorthAnotherTry(const SubmissionResult& sent) {
  if (platform::Interrupted() || sent.DotSent) return false;
  return sent.Untried || (sent.Kind == FailureKind::kTemporary && !sent.Usable);
}

// The files again from their start, for the second attempt.
bool ConnectionReuse::Reopen(OutgoingMail& mail) {
  for (MailAttachment& file : mail.Files) file.File.Close();
  return MailSubmission::OpenAttachments(mail.Files).Succeeded();
}

}  // namespace dorvane
