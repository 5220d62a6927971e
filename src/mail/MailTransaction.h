#pragma once
// The plain values of a mail transaction: what a caller hands to MailSubmission (the
// credentials, the message with its envelope and files), what it hears (SubmissionEvents)
// and what every step gives back (SubmissionResult), with the failure texts the steps end
// with. Nothing here speaks SMTP.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "mail/MailAddress.h"
#include "mail/SendOutcome.h"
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
  std::string_view BreakText;             // empty when the step succeeded, else "Break from ..."
  FailureKind Kind = FailureKind::kNone;  // what kind of failure it was
  Bytes Reason;                           // why, in plain words; empty after a success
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
  // follows a "." in the same write (see MailSubmission::Settle).
  bool AheadUnanswered = false;
  // Sent among several messages in flight, the mail was not judged at all: the server
  // closed after a 421 to an earlier command, stated a limit of messages (452) after
  // taking some, or still held a refused transaction (503 to MAIL FROM). Nothing of it
  // was accepted, so it may go again (on a new connection unless Usable).
  bool Untried = false;

  bool Succeeded() const { return BreakText.empty(); }
};

// A failed step, its reason as given: for the checks made before any secret or server
// text can be in it.
SubmissionResult FailureResult(std::string_view breakText, FailureKind kind, Bytes reason);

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
  WrittenAddress Sender;              // as given, read once: its mailbox goes into MAIL FROM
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

}  // namespace dorvane
