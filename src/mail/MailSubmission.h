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
//                 An accepted message is settled by the replies after its 250: Settle
//                 reads those of the envelope sent ahead, or asks NOOP; Close asks QUIT.
//                 A reply among them that cannot answer its command (see ReplyFit)
//                 means the replies fell out of step, so the 250 may not have been for
//                 the message: it may have been delivered (kTemporary, DotSent).
//                 With the next message known and the server offering PIPELINING,
//                 Send(message, kMore, &next) writes next's MAIL, RCPT and DATA in the
//                 write of message's final ".": one round trip per message. The next Send
//                 must then be for next on this connection (or Close, which drops it).
//   Open in two steps, Connect(server) then LogIn(credentials), serves a caller that
//   must not read the credentials before the connection is up.
// Before connecting, CheckEnvelope and OpenAttachments refuse what no server should see.
// The credentials of a login join the run's masks (SecretMasks), which every text the
// submission makes passes (statuses, reasons, the trace, the server's text) until the run
// ends; the submission keeps no copy of them.

#include <chrono>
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
#include "mail/MailAddress.h"
#include "mail/MailSettings.h"
#include "mail/SendOutcome.h"
#include "mime/MimeComposer.h"
#include "platform/File.h"
#include "smtp/MailParameters.h"
#include "smtp/SecretMasks.h"
#include "smtp/ServerAddress.h"
#include "smtp/SmtpSession.h"
#include "smtp/Trace.h"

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

// A wait for the server shorter than this is not worth a line of its own.
inline constexpr std::chrono::seconds kWaitShownAfter{5};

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
  // A wait for a reply that has lasted kWaitShownAfter: about once a second, a line that
  // names what is awaited and the time, "waiting for the server's reply to DATA: 12 s of
  // 120 s", with a hint after it where one helps.
  virtual void Waiting(std::string_view /*line*/) {}
  // The wait Waiting told of is over.
  virtual void WaitOver() {}
};

struct SubmissionResult {
  std::string_view Failure;  // empty when the step succeeded, else "Break from ..."
  SendOutcome Outcome;       // the kind of failure and the reason in plain words
  // The server may have taken the message although the step failed, so sending it again
  // may deliver it twice: the final "." went out, or the server said 2xx before it.
  bool DotSent = false;
  // The connection can take another command; false after 421, a lost or silent
  // connection, or a failure inside a message.
  bool Usable = true;
  // A connection to the server was made for this step; false for a failure before it
  // (the checks, an unusable server field, a failed lookup or connect).
  bool ServerReached = false;
  // The server's replies fell out of step: a message accepted before this step and not
  // yet settled may not have been accepted at all.
  bool OutOfStep = false;
  // The envelope sent ahead with the "." got no reply in time: the server drops what
  // follows a "." in the same write (see Settle).
  bool AheadUnanswered = false;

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
  Bytes Sender;                       // as given; its mailbox goes into MAIL FROM
  Bytes ToText;                       // as given
  std::vector<Recipient> Recipients;  // cut from ToText (see CutRecipients)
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
  // masks are the run's: they must outlive the submission.
  MailSubmission(MailSettings settings, SubmissionEvents& events, SecretMasks& masks);
  ~MailSubmission();
  MailSubmission(const MailSubmission&) = delete;
  MailSubmission& operator=(const MailSubmission&) = delete;

  // Refusals before connecting (kAddress): an empty sender field, an address that could carry
  // a parameter or a command, no recipient.
  static SubmissionResult CheckEnvelope(const MailEnvelope& envelope);
  // Its two halves, for a caller that reads the recipients only once the sender passed.
  static SubmissionResult CheckSender(std::string_view sender);
  static SubmissionResult CheckRecipients(const std::vector<Recipient>& recipients);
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
  // Settles the latest message's acceptance, if it was accepted and is not settled yet:
  // reads the replies to the envelope sent ahead with its "." (they serve the next
  // Send), or asks NOOP when none was. Fails (kTemporary, kBody, DotSent, OutOfStep)
  // when a reply cannot answer its command; the connection is then closed.
  SubmissionResult Settle();
  // QUIT where the dialogue allows it, then the connection closed. Fails as Settle when
  // the latest message was accepted and not settled, and the replies to the envelope
  // sent ahead or to QUIT (anything but 2xx or 421) show them out of step.
  SubmissionResult Close();

  bool IsOpen() const;
  // Whether the next Send may go out on this connection: open, not inside a message,
  // nothing received unasked, the other end still there. The replies to an envelope sent
  // ahead, which are on their way, are read first.
  bool Ready();
  // The latest reply of the dialogue (not QUIT's), its text masked; none before the
  // first. Kept after Close.
  const std::optional<Reply>& LastReply() const { return LastReply_; }
  // The boundary of the latest message; empty for a plain one.
  const Bytes& Boundary() const { return Boundary_; }
  // The trace, which masks every secret of the run; for the caller's own lines.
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
  // A message whose MAIL, RCPT and DATA went out with the previous message's ".", and
  // their replies once read.
  struct EnvelopeAhead {
    MessageHead Head;
    std::vector<SmtpSession::GroupCommand> Group;
    std::optional<std::vector<Reply>> Replies;
  };

  SubmissionResult Transaction(const MailMessage& message, AfterMessage after,
                               const MailMessage* next);
  // The transaction with the message in BDAT chunks (MessageInChunks.cpp).
  bool SendsInChunks() const;
  SubmissionResult ChunkedTransaction(const MailMessage& message, AfterMessage after);
  SubmissionResult ChunkedEnvelope(const MailEnvelope& envelope, const MailParameters& declared,
                                   bool oneWrite, std::vector<SmtpSession::GroupCommand>& group);
  SubmissionResult EndOfChunks(const ChunkWriter& chunks, bool quit);
  // The head, the declarations and the envelope, pipelined or step by step.
  SubmissionResult Envelope(const MailMessage& message, MessageHead& head);
  std::optional<EnvelopeAhead> PrepareAhead(const MailMessage& next);
  std::vector<SmtpSession::GroupCommand> EnvelopeGroup(const MailEnvelope& envelope,
                                                       const MailParameters& parameters) const;
  SubmissionResult JudgeEnvelope(const MailEnvelope& envelope,
                                 const std::vector<SmtpSession::GroupCommand>& group,
                                 const std::vector<Reply>& replies);
  MessageHead ComposeHead(const MailMessage& message, bool serverTakes8BitMime,
                          std::string_view hostName);
  MessageHead ComposeHead(const MailMessage& message);
  static std::vector<AttachmentSize> FileSizes(const MailMessage& message);
  SubmissionResult Declare(const MailMessage& message, const MessageHead& head, std::uint64_t size,
                           MailParameters& parameters);
  SubmissionResult SendEnvelope(const MailEnvelope& envelope, const MailParameters& parameters);
  SubmissionResult DeclareDsn(const MessageHead& head, MailParameters& parameters);
  SubmissionResult RecipientRefused(const MailEnvelope& envelope, std::string_view rcpt,
                                    const Reply& reply);
  SubmissionResult WriteMessage(const MessageHead& head, const MailMessage& message, ByteSink& out);
  // The verdict on the reply to the message's end, the final "." or the last chunk.
  SubmissionResult EndOfMessage(const Reply& reply, std::string_view end = kFinalDot);
  static constexpr std::string_view kFinalDot = "the final \".\"";
  SubmissionResult Ended(SubmissionResult result);
  // The replies out of step: the connection is given up, since nothing the server says
  // next can be matched to our commands.
  void GiveUpConnection();
  // Before the message's "." went out: a reply to the envelope that cannot answer it,
  // or one the server sent unasked.
  SubmissionResult OutOfStepBeforeDot(std::string_view failure, std::string_view command,
                                      const Reply& reply);
  SubmissionResult SaidBeforeDot(const Reply& reply);
  // The message may have been delivered, though not as accepted: the reason says why.
  SubmissionResult Doubtful(const Bytes& reason);
  // A reply after an accepted message, to the command named, that shows the replies out
  // of step: the acceptance is doubtful.
  SubmissionResult DoubtfulAcceptance(std::string_view command, const Reply& reply);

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

  SubmissionResult Refused(std::string_view failure, std::string_view what, const Reply& reply);
  // RefusalReason with the reply's text masked before it is made printable and cut, so
  // that no piece of a secret survives either.
  Bytes Refusal(std::string_view what, const Reply& reply) const;
  SubmissionResult Failed(std::string_view failure, FailureKind kind, const Bytes& reason);
  Bytes DrawBoundary(std::string_view body);
  void ReportCode(std::int32_t code);
  void Status(std::string_view text);
  void Progress(const Bytes& text);

  MailSettings Settings_;
  SubmissionEvents& Events_;
  SecretMasks& Masks_;
  WaitReport Waits_{Events_};
  Trace Trace_;
  std::unique_ptr<SmtpSession> Session_;
  std::mt19937 Random_;
  std::optional<Reply> LastReply_;
  Bytes Boundary_;
  Bytes LastProgress_;                  // the progress text shown last
  bool Secured_ = false;                // the connection runs over TLS
  bool Reached_ = false;                // the latest Connect made a connection
  bool InsideData_ = false;             // between an accepted DATA and the final "."
  bool ResetFirst_ = false;             // the previous transaction failed: RSET before MAIL
  bool LastAccepted_ = false;           // the latest message was accepted
  bool DsnWarned_ = false;              // the warning that this server offers no DSN is out
  bool Settled_ = false;                // and its acceptance was settled
  std::optional<EnvelopeAhead> Ahead_;  // the next message's envelope, already sent
};

}  // namespace dorvane
