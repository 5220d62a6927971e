#pragma once
// MailSubmission: mail transactions over one SMTP session, from plain values. It knows
// nothing of elements: the caller hands over the server, the credentials and each
// message, hears of progress through SubmissionEvents, and gets a SubmissionResult from
// every step.
//
//   One mail:     Open(server, credentials); Send(message, AfterMessage::kQuit); Close().
//   Many mails:   Open once; Send(message, AfterMessage::kMore) for each; Close() at the
//                 end. After an accepted message the next Send starts with MAIL, after a
//                 refused one with RSET (RFC 5321 4.1.4). When a result says the
//                 connection is not Usable (421, closed, timed out, stuck in a message),
//                 Close, then Open again before the next Send.
//                 A server whose replies fell out of step (a 250 that came before
//                 our ".") shows as a protocol failure on the next command: the
//                 acceptance before it is then doubtful.
//                 With the next message known and the server offering PIPELINING,
//                 Send(message, kMore, &next) writes next's MAIL, RCPT and DATA in the
//                 write of message's final ".": one round trip per message. The next Send
//                 must then be for next on this connection (or Close, which drops it).
//   Open in two steps, Connect(server) then LogIn(credentials), serves a caller that
//   must not read the credentials before the connection is up.
// Before connecting, CheckEnvelope and OpenAttachments refuse what no server should see.
// Every text the submission makes while it logs in (statuses, reasons, the trace, the
// server's text) has the credentials masked; then its copies of them are wiped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "mail/MailParameters.h"
#include "mail/MailSettings.h"
#include "mail/MimeComposer.h"
#include "mail/SendOutcome.h"
#include "mail/ServerAddress.h"
#include "mail/SmtpSession.h"
#include "mail/Trace.h"
#include "platform/File.h"

namespace dorvane {

// The failure texts, one per step of the dialogue.
namespace failure_text {
inline constexpr std::string_view kAttachment = "Break from ATTACHMENT";
inline constexpr std::string_view kConnect = "Break from CONNECT";
inline constexpr std::string_view kStartTls = "Break from STARTTLS";
inline constexpr std::string_view kAuth = "Break from AUTH LOGIN";
inline constexpr std::string_view kLoginData = "Break from LoginData-sending";
inline constexpr std::string_view kPassword = "Break from Password-sending";
inline constexpr std::string_view kFrom = "Break from FROM-sending";
inline constexpr std::string_view kTo = "Break from TO-sending";
inline constexpr std::string_view kHead = "Break from HEAD-sending";
inline constexpr std::string_view kBody = "Break from BODY-sending";
}  // namespace failure_text

// Codes for SubmissionEvents::ConnectCode.
inline constexpr std::int32_t kCodeLookupFailed = 1;   // no address to connect to
inline constexpr std::int32_t kCodeConnectFailed = 2;  // no address took the connection

class SubmissionEvents {
 public:
  virtual ~SubmissionEvents() = default;
  // "Connect to server...", "Login...", "Check MAIL From: ...", "Check RCPT To: ...",
  // "Send head", "Send body", an attachment's "name...NN%" (once per new text), "Close
  // connection"; already in the trace.
  virtual void Status(std::string_view text) = 0;
  // kCodeLookupFailed or kCodeConnectFailed, before the failure of Connect.
  virtual void ConnectCode(std::int32_t code) = 0;
  // The bytes of the message's files sent so far, after each piece of a file.
  virtual void AttachmentBytesSent(std::uint64_t /*bytes*/) {}
};

struct SubmissionResult {
  std::string_view Failure;  // empty when the step succeeded, else "Break from ..."
  SendOutcome Outcome;       // the kind of failure and the reason in plain words
  // The final "." went out: the server may have taken the message although the step
  // failed, so sending it again may deliver it twice.
  bool DotSent = false;
  // The connection can take another command; false after 421, a lost or silent
  // connection, or a failure inside a message.
  bool Usable = true;
  // The server's replies fell out of step just before this step: the acceptance of the
  // message before it on this connection may not have been for that message.
  bool OutOfStep = false;

  bool Succeeded() const { return Failure.empty(); }
};

// The login; empty fields mean no login.
struct Credentials {
  SecretText Login;
  SecretText Password;
};

// A listed file, opened before connecting and read from that open file when sent.
struct MailAttachment {
  Bytes Name;  // not empty, without blanks at its ends
  platform::File File;
};

struct MailEnvelope {
  Bytes Sender;                   // as given; its mailbox goes into MAIL FROM
  Bytes ToText;                   // as given
  std::vector<Bytes> Recipients;  // cut from ToText (see CutRecipients)
  Bytes Subject;
};

struct MailMessage {
  MailEnvelope Envelope;
  std::string_view Body;            // kept alive by the caller during Send
  std::span<MailAttachment> Files;  // each closed once it is sent
  bool Multipart = false;           // files were listed, even if none remained
};

// What follows a message on the same connection: QUIT may share the write of its "."
// only when nothing follows.
enum class AfterMessage { kMore, kQuit };

class MailSubmission {
 public:
  MailSubmission(MailSettings settings, SubmissionEvents& events);
  ~MailSubmission();
  MailSubmission(const MailSubmission&) = delete;
  MailSubmission& operator=(const MailSubmission&) = delete;

  // Refusals before connecting (kAddress): an empty sender field, an address that could carry
  // a parameter or a command, no recipient.
  static SubmissionResult CheckEnvelope(const MailEnvelope& envelope);
  // Its two halves, for a caller that reads the recipients only once the sender passed.
  static SubmissionResult CheckSender(std::string_view sender);
  static SubmissionResult CheckRecipients(const std::vector<Bytes>& recipients);
  // Opens every file (kInput when one cannot be opened); a mail without one of its
  // attachments is not the mail the user asked for.
  static SubmissionResult OpenAttachments(std::span<MailAttachment> files);

  // Open fires "Connect to server..." first; Connect alone does not.
  // Connection, TLS from the first byte when the server asks for it, greeting, EHLO (or
  // HELO), STARTTLS as DORVANE_TLS says. serverField is "host", "host:port" or an address.
  SubmissionResult Connect(std::string_view serverField, std::uint16_t defaultPort);
  // The login when both credentials are given, with the mechanism chosen from the
  // server's offer; never in clear unless DORVANE_TLS=off, never when the server offers
  // no AUTH unless DORVANE_AUTH names a mechanism.
  SubmissionResult LogIn(const Credentials& credentials);
  SubmissionResult Open(std::string_view serverField, std::uint16_t defaultPort,
                        const Credentials& credentials);
  // The message as Send would write it, to out instead of a server and before the
  // transparency of DATA, after the checks Connect makes before connecting (settings,
  // server field); nothing is sent. 8-bit text is written as to a server that takes
  // 8BITMIME. sized gets the message's size (what SIZE would declare) before its first byte.
  SubmissionResult Preview(std::string_view serverField, std::uint16_t defaultPort,
                           const MailMessage& message, ByteSink& out,
                           const std::function<void(std::uint64_t size)>& sized = {});
  // One transaction: MAIL FROM (after RSET when the previous one failed), RCPT TO each,
  // DATA, the message, ".". Accepted only on a 250 to the ".".
  SubmissionResult Send(const MailMessage& message, AfterMessage after,
                        const MailMessage* next = nullptr);
  // QUIT where the dialogue allows it, then the connection closed. Fails (kPermanent,
  // kBody) when the latest message was accepted and QUIT got a 4xx or 5xx other than
  // 421: the replies were out of step, so the 250 may not have answered our ".".
  SubmissionResult Close();

  bool IsOpen() const;
  // The latest reply of the dialogue (not QUIT's), its text masked; none before the
  // first. Kept after Close.
  const std::optional<Reply>& LastReply() const { return LastReply_; }
  // The boundary of the latest message; empty for a plain one.
  const Bytes& Boundary() const { return Boundary_; }
  // The trace, which masks the credentials; for the caller's own lines.
  const Trace& Output() const { return Trace_; }

 private:
  SubmissionResult CheckServer(std::string_view serverField, std::uint16_t defaultPort,
                               std::optional<ServerAddress>& server);
  SubmissionResult Connected(const ServerAddress& server);
  SubmissionResult StartTls(const ServerAddress& server);
  SubmissionResult Secure(const ServerAddress& server, std::string_view failure);
  SubmissionResult HandshakeFailed(std::string_view failure, const TlsHandshake& handshake,
                                   const ServerAddress& server);
  SubmissionResult LoggingIn(std::string_view login, std::string_view password);
  Bytes NoLoginOffered() const;
  void HideCredentials(std::string_view login, std::string_view password);
  SubmissionResult LogInWithLogin(std::string_view login, std::string_view password);
  SubmissionResult LogInWithToken(std::string_view login, std::string_view token);
  SubmissionResult LoggedIn(const Reply& reply, std::string_view mechanism);
  // A message whose MAIL, RCPT and DATA went out with the previous message's ".".
  struct EnvelopeAhead {
    MessageHead Head;
    std::vector<SmtpSession::GroupCommand> Group;
  };

  SubmissionResult Transaction(const MailMessage& message, AfterMessage after,
                               const MailMessage* next);
  // The head, the declarations and the envelope, pipelined or step by step.
  SubmissionResult Envelope(const MailMessage& message, MessageHead& head);
  std::optional<EnvelopeAhead> PrepareAhead(const MailMessage& next);
  std::vector<SmtpSession::GroupCommand> EnvelopeGroup(const MailEnvelope& envelope,
                                                       std::string_view parameters) const;
  SubmissionResult JudgeEnvelope(const MailEnvelope& envelope,
                                 const std::vector<SmtpSession::GroupCommand>& group,
                                 const std::vector<Reply>& replies);
  MessageHead ComposeHead(const MailMessage& message, bool serverTakes8BitMime,
                          std::string_view hostName);
  MessageHead ComposeHead(const MailMessage& message);
  static std::vector<AttachmentSize> FileSizes(const MailMessage& message);
  SubmissionResult Declare(const MailMessage& message, const MessageHead& head, std::uint64_t size,
                           MailParameters& parameters);
  SubmissionResult SendEnvelope(const MailEnvelope& envelope, std::string_view parameters);
  SubmissionResult RecipientRefused(const MailEnvelope& envelope, std::string_view rcpt,
                                    const Reply& reply);
  SubmissionResult WriteMessage(const MessageHead& head, const MailMessage& message, ByteSink& out);
  SubmissionResult Ended(SubmissionResult result);

  SubmissionResult Refused(std::string_view failure, std::string_view what, const Reply& reply);
  SubmissionResult Failed(std::string_view failure, FailureKind kind, Bytes reason);
  Bytes DrawBoundary(std::string_view body);
  void ReportCode(std::int32_t code);
  void Status(std::string_view text);
  void Progress(const Bytes& text);

  MailSettings Settings_;
  SubmissionEvents& Events_;
  Trace Trace_;
  std::unique_ptr<SmtpSession> Session_;
  std::mt19937 Random_;
  std::optional<Reply> LastReply_;
  Bytes Boundary_;
  Bytes LastProgress_;                  // the progress text shown last
  bool Secured_ = false;                // the connection runs over TLS
  bool InsideData_ = false;             // between an accepted DATA and the final "."
  bool ResetFirst_ = false;             // the previous transaction failed: RSET before MAIL
  bool LastAccepted_ = false;           // the latest message was accepted
  std::optional<EnvelopeAhead> Ahead_;  // the next message's envelope, already sent
};

}  // namespace dorvane
