#pragma once
// The steps of a mail transaction, each a function over the shared SubmissionContext, in
// the order the dialogue takes them; one file for each group. Each says what it sends,
// the reply it expects and the failure text it ends with.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mail/MailTransaction.h"
#include "mail/SubmissionContext.h"
#include "smtp/ServerAddress.h"

namespace dorvane::steps {

// SubmissionChecks.cpp (beside MailSubmission's checks of the envelope and the files):
// an unusable setting, or a server field that names no server; else server is set.
SubmissionResult CheckServer(SubmissionContext& context, std::string_view serverField,
                             std::uint16_t defaultPort, std::optional<ServerAddress>& server);

// SubmissionOpening.cpp: the connection, TLS from the first byte when the server field
// asks for it, the greeting, EHLO (or HELO), then STARTTLS as the policy says.
SubmissionResult OpenSession(SubmissionContext& context, const ServerAddress& server);

// SubmissionLogin.cpp: the login with the mechanism chosen from the server's offer.
SubmissionResult ChooseMechanismAndLogIn(SubmissionContext& context, std::string_view login,
                                         std::string_view password);

// SubmissionDeclare.cpp: the one declare sequence (head, size, what MAIL FROM declares),
// for the message being sent and for the one prepared ahead of it.
// The head composed for a server that takes 8BITMIME or not; hostName is for the Message-ID.
MessageHead ComposeHead(SubmissionContext& context, const MailMessage& message,
                        bool serverTakes8BitMime, std::string_view hostName);
// What SIZE declares: the exact bytes of the message as WriteMessage writes it.
std::uint64_t MessageSizeOf(const SubmissionContext& context, const MessageHead& head,
                            const MailMessage& message);
SubmissionResult DeclareMessage(SubmissionContext& context, const MailMessage& message,
                                DeclaredMessage& declared);

// SubmissionEnvelope.cpp: the envelope, pipelined or step by step.
// The transaction up to DATA's 354: the replies to the envelope sent ahead judged, or the
// message declared and its MAIL FROM, RCPT TO each and DATA sent, pipelined or step by
// step. head is the message's, even when the envelope failed.
SubmissionResult OpenTransaction(SubmissionContext& context, const MailMessage& message,
                                 MessageHead& head);
// The next message declared and its envelope group made, when it can be declared as it
// stands; otherwise its own Send finds out why, step by step.
std::optional<EnvelopeAhead> PrepareAhead(SubmissionContext& context, const MailMessage& next);
// MAIL FROM, every RCPT TO and (withData) DATA, as one group for one write.
std::vector<SmtpSession::GroupCommand> EnvelopeGroup(const SubmissionContext& context,
                                                     const MailEnvelope& envelope,
                                                     const MailParameters& parameters,
                                                     bool withData);
// The same, each command awaited; the first refusal ends the transaction.
SubmissionResult SendStepByStep(SubmissionContext& context, const MailEnvelope& envelope,
                                const MailParameters& parameters, bool withData);
// The replies to an envelope group (with DATA or without it), judged in order as the
// step-by-step dialogue would.
SubmissionResult JudgeEnvelope(SubmissionContext& context, const MailEnvelope& envelope,
                               const std::vector<SmtpSession::GroupCommand>& group,
                               const std::vector<Reply>& replies);

// SubmissionMessage.cpp: the message text, the final ".", its verdict, and what settles
// or ends the connection after it.
SubmissionResult WriteMessage(SubmissionContext& context, const MessageHead& head,
                              const MailMessage& message, ByteSink& out);
// After the envelope's 354: the message, the "." (with the next envelope or QUIT in the
// same write where they may go) and the verdict on it.
SubmissionResult SendMessage(SubmissionContext& context, const MessageHead& head,
                             const MailMessage& message, AfterMessage after,
                             const MailMessage* next);
// What the server said before the message's end went out, which it then never gets.
SubmissionResult SaidBeforeDot(SubmissionContext& context, const Reply& reply);
// The reply to the message's end (the final "." or the last chunk) that went out: only a
// 250 in step accepts the message; without one the mail may have been delivered.
inline constexpr std::string_view kFinalDot = "the final \".\"";
SubmissionResult EndOfMessageVerdict(SubmissionContext& context, const Reply& reply,
                                     std::string_view end);
// A reply that answers no command of ours, before the message's "." went out.
SubmissionResult OutOfStepBeforeDot(SubmissionContext& context, std::string_view breakText,
                                    std::string_view command, const Reply& reply);
SubmissionResult Settle(SubmissionContext& context);
// A reply after an accepted message, to the command named, that shows the replies out of
// step: the acceptance may not have been for this mail (kTemporary, DotSent, OutOfStep).
SubmissionResult AcceptanceInDoubt(SubmissionContext& context, std::string_view command,
                                   const Reply& reply);
// A reply out of step, to the command named, once the message's end went out: the mail
// may have been delivered.
SubmissionResult OutOfStepAfterEnd(SubmissionContext& context, std::string_view command,
                                   const Reply& reply);

// SubmissionChunks.cpp: the message in BDAT chunks, for a server that offers CHUNKING.
// A message up to this size goes as one chunk; a larger one in chunks of this size,
// after its envelope's replies, so that a refusal stops it within one chunk.
inline constexpr std::uint64_t kChunkSize = std::uint64_t{1} << 20;
inline constexpr std::string_view kLastChunk = "BDAT LAST";
// Whether this message goes so: not when it is followed on the connection by another,
// whose envelope a pipelining server takes behind the final "." in the same write.
bool SendsInChunks(const SubmissionContext& context, AfterMessage after, const MailMessage* next);
// The whole transaction: declared, envelope, chunks, verdict.
SubmissionResult SendInChunks(SubmissionContext& context, const MailMessage& message,
                              AfterMessage after);
// SubmissionWindow.cpp: several messages in flight on a server that pipelines and takes
// chunks. Whether the connection can take a window now.
bool WindowPossible(const SubmissionContext& context);
// As many of the messages, from the first, as one window holds, each with its envelope
// and its one chunk in one write; then the replies, in order, a verdict for each. Gives
// one result per message taken (none when the first does not fit a window). With kMore a
// NOOP settles the last acceptance; with kQuit, QUIT goes along and Close settles it.
std::vector<SubmissionResult> SendWindow(SubmissionContext& context,
                                         std::span<const MailMessage* const> messages,
                                         AfterMessage after);
SubmissionResult Close(SubmissionContext& context);

// The command of a line as the reasons name it: "MAIL FROM", "RCPT TO", "DATA".
Bytes CommandOf(std::string_view line);
// A reply that cannot answer the command it was read for, or one that came before it.
bool OutOfStep(const Reply& reply);
// The first reply of a group that is out of step, if any.
std::optional<std::size_t> FirstOutOfStep(const std::vector<Reply>& replies);

}  // namespace dorvane::steps
