#pragma once
// MailSubmission: mail transactions over one SMTP session, from plain values. It knows
// nothing of elements: the caller hands over the server, the credentials and each
// message (MailTransaction.h), hears of progress through SubmissionEvents, and gets a
// SubmissionResult from every step. The steps themselves are functions over a shared
// context (SubmissionSteps.h), one file for each: checks, opening, login, envelope,
// message.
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

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/ByteSink.h"
#include "base/Bytes.h"
#include "mail/MailSettings.h"
#include "mail/MailTransaction.h"
#include "mail/SubmissionContext.h"
#include "smtp/Reply.h"
#include "smtp/SecretMasks.h"
#include "smtp/Trace.h"

namespace dorvane {

// The most messages in flight at once on one connection (see MailSubmission::SendWindow);
// with their bytes, at most one BDAT chunk's worth (1 MiB).
inline constexpr std::size_t kMailsInFlight = 32;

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
  static SubmissionResult CheckSender(const WrittenAddress& sender);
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
  // Several messages in flight, for a server that pipelines and takes BDAT chunks: as
  // many of them, from the first, as one window holds (see SubmissionWindow.cpp), each
  // with a result of its own, accepted ones settled (with kQuit, Close settles the last).
  // A result marked Untried was not judged and may go again. None when the connection
  // cannot take a window now or the first message does not fit one: Send it alone.
  std::vector<SubmissionResult> SendWindow(std::span<const MailMessage* const> messages,
                                           AfterMessage after);
  // Settles the latest message's acceptance, if it was accepted and is not settled yet:
  // reads the replies to the envelope sent ahead with its "." (they serve the next
  // Send), or asks NOOP when none was. Fails (kTemporary, kBody, DotSent, OutOfStep)
  // when a reply cannot answer its command; the connection is then closed.
  SubmissionResult Settle();
  // QUIT where the dialogue allows it, then the connection closed. Fails as Settle when
  // the latest message was accepted and not settled, and the replies to the envelope
  // sent ahead or to QUIT (anything but 2xx or 421) show them out of step.
  SubmissionResult Close();

  bool IsOpen() const { return Context_.IsOpen(); }
  // Whether the next Send may go out on this connection: open, not inside a message,
  // nothing received unasked, the other end still there. The replies to an envelope sent
  // ahead, which are on their way, are read first.
  bool Ready();
  // The latest reply of the dialogue (not QUIT's), its text masked; none before the
  // first. Kept after Close.
  const std::optional<Reply>& LastReply() const { return Context_.LastReply; }
  // The boundary of the latest message; empty for a plain one.
  const Bytes& Boundary() const { return Context_.Boundary; }
  // The trace, which masks every secret of the run; for the caller's own lines.
  const Trace& Output() const { return Context_.Output; }

 private:
  std::optional<SubmissionResult> ResetAfterRefusal();
  SubmissionResult Transaction(const MailMessage& message, AfterMessage after,
                               const MailMessage* next);

  SubmissionContext Context_;
};

}  // namespace dorvane
