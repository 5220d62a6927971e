// Several messages in flight on one connection, for a server that pipelines and takes BDAT
// chunks: each message's MAIL FROM, RCPT TO and its one chunk ("BDAT <n> LAST") go out
// behind the previous message's without waiting for its replies, up to a window of
// kWindowMails messages or kWindowBytes of them, whichever comes first; then the replies
// are read in order and each message gets its own verdict. One round trip carries the
// whole window. The window bounds what a lost connection can leave undecided: each of its
// messages whose chunk went out may have been delivered.
//
// Only a message to one recipient goes in a window: its chunk ends it (LAST) before the
// recipient's reply is read, which is sound only when that recipient is the whole of it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/MailSubmission.h"
#include "mail/SubmissionSteps.h"
#include "platform/Interruption.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

constexpr std::size_t kWindowMails = kMailsInFlight;
constexpr std::uint64_t kWindowBytes = kChunkSize;

// One message of the window: the commands whose replies decide it (MAIL FROM, RCPT TO,
// its chunk), or the result that decided it before anything of it was sent.
struct InFlight {
  const MailMessage* Message = nullptr;
  std::vector<SmtpSession::GroupCommand> Commands;
  std::optional<SubmissionResult> Decided;
};

enum class Placed {
  kTaken,       // in the window (sent, or decided without sending)
  kDoesNotFit,  // not in this window; it goes in a later one, or alone
  kStopped,     // decided, and nothing more may go: the server spoke, or a chunk broke
};

// The message's envelope and chunk put behind the window's earlier ones. The first that is
// put asks whether the server has spoken first, as any first command does; after it, what
// has come are replies to the window.
Placed PlaceMessage(SubmissionContext& context, const MailMessage& message, bool first,
                    std::uint64_t& room, InFlight& flight) {
  SmtpSession& session = *context.Session;
  flight.Message = &message;
  if (message.Envelope.Recipients.size() != 1) return Placed::kDoesNotFit;
  DeclaredMessage declared;
  if (SubmissionResult failed = DeclareMessage(context, message, declared); !failed.Succeeded()) {
    flight.Decided = std::move(failed);
    return Placed::kTaken;
  }
  const std::uint64_t size = declared.Parameters.Size
                                 ? *declared.Parameters.Size
                                 : MessageSizeOf(context, declared.Head, message);
  if (size > kChunkSize || (!first && size > room)) return Placed::kDoesNotFit;
  room -= std::min(room, size);
  context.Boundary = declared.Head.Boundary;
  context.Status(Bytes("Check MAIL From: ").append(message.Envelope.Sender.Text()));
  flight.Commands = EnvelopeGroup(context, message.Envelope, declared.Parameters, false);
  if (!first) {
    session.QueueBehind(flight.Commands);
  } else if (!session.QueueGroup(flight.Commands)) {
    flight.Decided = JudgeEnvelope(context, message.Envelope, flight.Commands, {*session.Last()});
    flight.Commands.clear();
    return Placed::kStopped;
  }
  context.InsideData = true;
  ChunkWriter& chunk = session.Chunks(size, kChunkSize, /*markLast=*/true);
  SubmissionResult written = WriteMessage(context, declared.Head, message, chunk);
  if (written.Succeeded() && (chunk.Overflowed() || (chunk.Left() != 0 && !chunk.Broken()))) {
    written = context.MaskedFailure(ft::kBody, FailureKind::kInput,
                                    "the message did not come out at the size declared for it");
  }
  flight.Commands.push_back(
      {Bytes("BDAT ").append(std::to_string(size)).append(" LAST"), 250, context.Settings.DataEnd});
  if (!written.Succeeded()) {
    // A chunk cut short: the server waits for the rest of its bytes, which never come, so
    // the message is never ended. The messages before it are judged; then the connection
    // is given up.
    flight.Decided = std::move(written);
    return Placed::kStopped;
  }
  context.InsideData = false;
  return Placed::kTaken;
}

// What the reading has learnt so far, for the messages after.
struct Reading {
  std::optional<std::size_t> Accepted;  // the latest message accepted and not yet settled
  bool EarlierFailed = false;           // a message of the window was not accepted
  bool Closing = false;                 // the server said 421
  bool OutOfStep = false;               // a reply could not answer its command
  std::optional<Reply> Lost;            // the reply that never came; none come after it
  bool LastSentAccepted = false;        // the latest message sent was accepted
};

// A mail that was never judged: it may go again.
SubmissionResult Untried(SubmissionContext& context, std::string_view reason, bool usable) {
  SubmissionResult result =
      context.FinishStep(context.MaskedFailure(ft::kFrom, FailureKind::kTemporary, Bytes(reason)));
  result.Untried = true;
  result.Usable = usable && result.Usable;
  return result;
}

// The verdict on a message of the window from its replies, all of which came and are in
// step: the envelope's refusal (the server read the chunk and dropped it), or the chunk's
// reply. A chunk accepted after a refused envelope was taken for some other transaction.
SubmissionResult JudgeReplies(SubmissionContext& context, const InFlight& flight,
                              const std::vector<Reply>& replies, const Reading& reading) {
  const Reply& end = replies.back();
  const auto refusal = std::find_if(replies.begin(), replies.end() - 1,
                                    [](const Reply& reply) { return !reply.Expected; });
  if (refusal == replies.end() - 1) return EndOfMessageVerdict(context, end, kLastChunk);
  if (end.Expected) return OutOfStepAfterEnd(context, kLastChunk, end);
  if (!reading.Closing && refusal->Code == 503 && refusal == replies.begin() &&
      reading.EarlierFailed) {
    // The server still held the transaction refused before it, where RFC 3030 lets it
    // clear it: an RSET and this mail again settle which.
    return Untried(context, "the server still held an earlier refused transaction", true);
  }
  if (!reading.Closing && refusal->Code == 452 && context.Accepted > 0) {
    // A limit of messages per connection, stated once some were taken.
    return Untried(context, "the server takes no more messages on this connection", false);
  }
  const std::vector<SmtpSession::GroupCommand> envelope(flight.Commands.begin(),
                                                        flight.Commands.end() - 1);
  return JudgeEnvelope(context, flight.Message->Envelope, envelope,
                       std::vector<Reply>(replies.begin(), replies.end() - 1));
}

// The verdict on a message sent after the replies fell out of step or stopped coming: its
// end went out, so it may have been delivered; after a 421 the server closed without
// taking it.
SubmissionResult VerdictWithoutReplies(SubmissionContext& context, const Reading& reading) {
  if (reading.OutOfStep) {
    SubmissionResult result = context.MaskedFailure(
        ft::kBody, FailureKind::kTemporary,
        "the server's replies fell out of step before this mail's came; its end went out, so "
        "the mail may have been delivered");
    result.DotSent = true;
    result.OutOfStep = true;
    result.Usable = false;
    return result;
  }
  if (reading.Closing && reading.Lost->Missing == NoReply::kClosed) {
    return Untried(context, "the server closed the connection after a 421", false);
  }
  return context.FinishStep(EndOfMessageVerdict(context, *reading.Lost, kLastChunk));
}

// A sent message's verdict once its replies are read; it settles the acceptance before it.
SubmissionResult JudgeMessage(SubmissionContext& context, const InFlight& flight,
                              std::vector<SubmissionResult>& results, Reading& reading) {
  if (reading.OutOfStep || reading.Lost) return VerdictWithoutReplies(context, reading);
  const std::vector<Reply> replies = context.Session->ReadGroup(flight.Commands);
  const std::optional<std::size_t> accepted = std::exchange(reading.Accepted, std::nullopt);
  reading.Closing = reading.Closing || std::any_of(replies.begin(), replies.end(),
                                                   [](const Reply& r) { return r.Code == 421; });
  if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
    const Bytes command = CommandOf(flight.Commands[*off].Line);
    if (accepted) results[*accepted] = AcceptanceInDoubt(context, command, replies[*off]);
    reading.OutOfStep = true;
    return OutOfStepAfterEnd(context, command, replies[*off]);
  }
  if (replies.size() < flight.Commands.size()) {
    reading.Lost = replies.back();
    return VerdictWithoutReplies(context, reading);
  }
  return context.FinishStep(JudgeReplies(context, flight, replies, reading));
}

// The acceptance of the window's last accepted message, settled by NOOP's reply.
void SettleLast(SubmissionContext& context, std::vector<SubmissionResult>& results,
                const Reading& reading, const std::vector<SmtpSession::GroupCommand>& noop) {
  if (reading.Lost || reading.OutOfStep || !context.IsOpen()) return;
  const std::vector<Reply> replies = context.Session->ReadGroup(noop);
  if (reading.Accepted && OutOfStep(replies.front())) {
    results[*reading.Accepted] = AcceptanceInDoubt(context, "NOOP", replies.front());
  }
}

// The messages of one window, as they were put.
struct Window {
  std::vector<InFlight> Flights;
  bool Queued = false;   // something of them is in the buffer
  bool Stopped = false;  // the last one stopped the window
};

void PlaceMessages(SubmissionContext& context, std::span<const MailMessage* const> messages,
                   Window& window) {
  std::uint64_t room = kWindowBytes;
  for (const MailMessage* message : messages) {
    if (window.Flights.size() == kWindowMails || platform::Interrupted()) return;
    InFlight flight;
    const Placed placed = PlaceMessage(context, *message, !window.Queued, room, flight);
    if (placed == Placed::kDoesNotFit) return;
    window.Queued = window.Queued || !flight.Commands.empty();
    window.Flights.push_back(std::move(flight));
    if (placed == Placed::kStopped) {
      window.Stopped = true;
      return;
    }
  }
}

// The verdict on each message of the window, in order.
std::vector<SubmissionResult> JudgeWindow(SubmissionContext& context, const Window& window,
                                          Reading& reading) {
  std::vector<SubmissionResult> results;
  for (const InFlight& flight : window.Flights) {
    if (flight.Commands.empty()) {
      results.push_back(*flight.Decided);
    } else if (flight.Decided) {
      // The chunk that broke, the window's last: its envelope's replies are not awaited.
      results.push_back(context.FinishStep(*flight.Decided));
    } else {
      results.push_back(JudgeMessage(context, flight, results, reading));
      reading.LastSentAccepted = results.back().Succeeded();
      if (reading.LastSentAccepted) {
        reading.Accepted = results.size() - 1;
        ++context.Accepted;
      } else {
        reading.EarlierFailed = true;
      }
    }
  }
  return results;
}

}  // namespace

bool WindowPossible(const SubmissionContext& context) {
  const SmtpSession* session = context.Session.get();
  return context.IsOpen() && !context.InsideData && !context.Ahead && context.Settings.Chunking &&
         session->Chunking() && session->Pipelining();
}

std::vector<SubmissionResult> SendWindow(SubmissionContext& context,
                                         std::span<const MailMessage* const> messages,
                                         AfterMessage after) {
  Window window;
  PlaceMessages(context, messages, window);
  // The last acceptance is settled by what follows it: QUIT's reply when nothing more
  // goes (Close reads it), else NOOP's.
  const bool quit =
      after == AfterMessage::kQuit && window.Flights.size() == messages.size() && !window.Stopped;
  const std::vector<SmtpSession::GroupCommand> noop{{"NOOP", 250, context.Settings.Mail}};
  if (window.Queued) {
    if (quit) {
      context.Session->EndChunks(/*quitAlongside=*/true);
    } else {
      if (!window.Stopped) context.Session->QueueBehind(noop);
      context.Session->Flush();
    }
  }
  Reading reading;
  std::vector<SubmissionResult> results = JudgeWindow(context, window, reading);
  if (window.Stopped || reading.Lost || reading.OutOfStep) {
    context.GiveUpConnection();
  } else if (window.Queued && !quit) {
    SettleLast(context, results, reading, noop);
  }
  context.LastAccepted = quit && reading.LastSentAccepted;
  context.Settled = false;
  if (window.Queued) context.ResetFirst = !reading.LastSentAccepted;
  return results;
}

}  // namespace dorvane::steps
