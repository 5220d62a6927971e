#pragma once
// Several mails over as few connections as they allow: the reuse policy of a run that
// sends one mail after another (the batch). A connection serves the mails that follow
// each other to the same server with the same login and password; a mail whose "." never
// went out is tried once more on a new connection after a closed connection, a 421, a
// time-out, replies out of step or a limit of messages the server states (452 after some
// were taken); the envelope of the next mail goes out with a "." unless the server was
// seen to drop it; a login the server refused is not tried again. Everything goes through
// MailSubmission; this decides only when to open, keep, drop and retry.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "mail/LoginMemory.h"
#include "mail/MailSettings.h"
#include "mail/MailSubmission.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

// A server field without a port gives this one.
inline constexpr std::uint16_t kDefaultSmtpPort = 25;

// One mail as a connection carries it: the server field as typed, the login, the listed
// files and the message. The message refers to the files and to texts its maker keeps,
// so a mail stays where it was made.
struct OutgoingMail {
  OutgoingMail() = default;
  OutgoingMail(const OutgoingMail&) = delete;
  OutgoingMail& operator=(const OutgoingMail&) = delete;

  std::string_view Server;
  Credentials Login;
  std::vector<MailAttachment> Files;
  MailMessage Message;
};

// The same connection serves both: the same server field, login and password.
bool SameConnection(const OutgoingMail& a, const OutgoingMail& b);

class ConnectionReuse {
 public:
  // settings are the run's, read once; each connection gets a copy. events and masks
  // are the run's too: they must outlive this. logins, when given, is shared with the
  // run's other connections (see LoginMemory); without it, this keeps its own.
  ConnectionReuse(const MailSettings& settings, SubmissionEvents& events, SecretMasks& masks,
                  LoginMemory* logins = nullptr);
  ~ConnectionReuse();
  ConnectionReuse(const ConnectionReuse&) = delete;
  ConnectionReuse& operator=(const ConnectionReuse&) = delete;

  // Sends the mail, on the open connection when it fits, and settles its acceptance
  // before the outcome is given (see MailSubmission::Settle): a mail is judged the same
  // whatever follows it. With next, a mail for the same connection, its envelope goes
  // out with this mail's "." (when the server pipelines): one round trip per mail. With
  // last, nothing more goes over this connection: QUIT goes with the ".".
  // A mail that met a closed connection, a 421, a time-out, replies out of step or a
  // stated limit before its "." went out is tried once more on a new connection: nothing
  // of it was accepted. One that met it after its "." is never sent again: the server
  // may have taken it.
  SubmissionResult Send(OutgoingMail& mail, const OutgoingMail* next, bool last);

  // As many of the mails, from the first, as go over the connection at once: on a server
  // that pipelines and takes chunks, a window of them in flight (see
  // MailSubmission::SendWindow), else the first alone as Send sends it, with the second
  // as its next. Gives the result of each mail taken, in order, at least the first's.
  // With inputEnded no mail follows these: QUIT goes with the last one for this
  // connection. A window's mail that was not judged goes once more, alone.
  std::vector<SubmissionResult> SendSome(std::span<OutgoingMail* const> mails, bool inputEnded);

  // QUIT and the connection closed, if one is open.
  SubmissionResult Close();

 private:
  // A server, login and password, as a mail gives them.
  struct Key {
    Key() = default;
    explicit Key(const OutgoingMail& mail);
    bool Matches(const OutgoingMail& mail) const;

    Bytes Server;
    SecretText Login;
    SecretText Password;
  };

  SubmissionResult Attempt(OutgoingMail& mail, const OutgoingMail* next, bool last, int attempt);
  // The connection for the mail, opened unless the open one fits; the failure, if any.
  std::optional<SubmissionResult> Ready(const OutgoingMail& mail);
  std::optional<std::vector<SubmissionResult>> SendWindow(std::span<OutgoingMail* const> mails,
                                                          bool last);
  static bool WorthAnotherTry(const SubmissionResult& sent);
  bool Fits(const OutgoingMail& mail) const;
  // The message sent ahead with this mail's ".", if any.
  const MailMessage* Ahead(const OutgoingMail& mail, const OutgoingMail* next, bool last) const;
  SubmissionResult Settled(const OutgoingMail& mail, bool aheadSent, bool last);
  SubmissionResult Open(const OutgoingMail& mail);
  static SubmissionResult LoginRefusedBefore();
  bool WorthNewConnection(const SubmissionResult& sent) const;
  static bool Reopen(OutgoingMail& mail);

  const MailSettings& Settings_;
  SubmissionEvents& Events_;
  SecretMasks& Masks_;
  LoginMemory OwnLogins_;
  LoginMemory& Logins_;  // the refused login, and the first tries of each
  std::unique_ptr<MailSubmission> Submission_;
  Key Current_;                                   // of the open connection
  std::optional<SubmissionResult> LoginFailure_;  // of the open connection, kept open
  std::set<Bytes> NoEnvelopeAhead_;               // servers that dropped one
  int Carried_ = 0;                               // messages accepted on this connection
  bool TriedAhead_ = false;  // the next mail's envelope went ahead on a connection given up
};

}  // namespace dorvane
