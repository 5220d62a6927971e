// The transaction for a server that offers CHUNKING: the message in BDAT chunks (RFC
// 3030), as the composer writes it, with no "." rule and no 354 to wait for. A small
// message goes in the write of its envelope on a pipelining server, so that MAIL, every
// RCPT and the message cost one round trip; the server reads the chunk even when it
// refused the envelope, and its reply comes after theirs. The chunk of a message to one
// recipient ends it (LAST); with several, the message stays open until every recipient
// is known to be accepted, so that a refused one still means nobody receives it.

#include <cstdint>
#include <vector>

#include "mail/SubmissionSteps.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

// The envelope of a chunked message: queued to go with the message when it goes in one
// write, else sent and judged before the first chunk (as a group on a pipelining
// server, step by step otherwise).
SubmissionResult ChunkedEnvelope(SubmissionContext& context, const MailEnvelope& envelope,
                                 const MailParameters& parameters, bool oneWrite,
                                 std::vector<SmtpSession::GroupCommand>& group) {
  SmtpSession& session = *context.Session;
  if (!session.Pipelining()) return SendStepByStep(context, envelope, parameters, false);
  context.Status(Bytes("Check MAIL From: ").append(envelope.Sender.Text()));
  group = EnvelopeGroup(context, envelope, parameters, false);
  if (!oneWrite) return JudgeEnvelope(context, envelope, group, session.SendGroup(group));
  if (!session.QueueGroup(group)) return JudgeEnvelope(context, envelope, group, {*session.Last()});
  return {};
}

// The replies to the chunks decide: every chunk taken and the message ended by its last
// one, or by a "BDAT 0 LAST" once every recipient is known to be accepted. A refused
// chunk stopped the message; no reply after the last chunk went out leaves the mail
// maybe delivered, as after a ".".
SubmissionResult EndOfChunks(SubmissionContext& context, const ChunkWriter& chunks, bool quit) {
  SmtpSession& session = *context.Session;
  const std::vector<Reply> replies = session.ChunkReplies();
  const Reply deciding = session.Last() ? *session.Last() : Reply{};
  const bool allTaken = !replies.empty() && replies.size() == chunks.Chunks() &&
                        chunks.Left() == 0 && deciding.Expected;
  if (allTaken && !session.LastChunkWentOut()) {
    const Reply end = session.LastChunk(quit);
    if (!session.LastChunkWentOut() && !end.Present()) {
      return context.ReplyFailure(ft::kBody, "the server refused the message", end);
    }
    return EndOfMessageVerdict(context, end, kLastChunk);
  }
  if (session.LastChunkWentOut()) return EndOfMessageVerdict(context, deciding, kLastChunk);
  if (deciding.Missing == NoReply::kEarly) return SaidBeforeDot(context, deciding);
  // The message never ended: the server keeps nothing of it.
  return context.ReplyFailure(ft::kBody, "the server refused the message", deciding);
}

}  // namespace

bool SendsInChunks(const SubmissionContext& context, AfterMessage after, const MailMessage* next) {
  const SmtpSession& session = *context.Session;
  if (!context.Settings.Chunking || !session.Chunking()) return false;
  // The next envelope behind a "." costs no round trip of its own; a chunk's reply must
  // be read before the next mail's envelope goes.
  return next == nullptr || after != AfterMessage::kMore || !session.Pipelining();
}

SubmissionResult SendInChunks(SubmissionContext& context, const MailMessage& message,
                              AfterMessage after) {
  SmtpSession& session = *context.Session;
  DeclaredMessage declared;
  SubmissionResult declaration = DeclareMessage(context, message, declared);
  context.Boundary = declared.Head.Boundary;
  if (!declaration.Succeeded()) return declaration;
  const std::uint64_t size = declared.Parameters.Size
                                 ? *declared.Parameters.Size
                                 : MessageSizeOf(context, declared.Head, message);
  const bool oneWrite = session.Pipelining() && size <= kChunkSize;
  const bool endsWithChunk = message.Envelope.Recipients.size() == 1;
  std::vector<SmtpSession::GroupCommand> group;
  if (SubmissionResult failed =
          ChunkedEnvelope(context, message.Envelope, declared.Parameters, oneWrite, group);
      !failed.Succeeded()) {
    return failed;
  }
  // Until the last chunk is whole, the server counts our bytes: no command may go.
  context.InsideData = true;
  ChunkWriter& chunks = session.Chunks(size, kChunkSize, endsWithChunk);
  if (SubmissionResult failed = WriteMessage(context, declared.Head, message, chunks);
      !failed.Succeeded()) {
    context.GiveUpConnection();  // a chunk cut short leaves the server waiting for its bytes
    return failed;
  }
  if (chunks.Overflowed() || (chunks.Left() != 0 && !chunks.Broken())) {
    // The declared size was wrong: what the server would take is not the message.
    context.GiveUpConnection();
    return context.MaskedFailure(ft::kBody, FailureKind::kInput,
                                 "the message did not come out at the size declared for it");
  }
  const bool quit = after == AfterMessage::kQuit;
  session.EndChunks(quit && endsWithChunk);
  context.InsideData = false;
  if (oneWrite) {
    const std::vector<Reply> replies = session.ReadGroup(group);
    if (replies.size() < group.size()) {
      // The connection is lost or silent: once the last chunk went out, the server may
      // have taken the message without our hearing of it.
      if (session.LastChunkWentOut())
        return EndOfMessageVerdict(context, replies.back(), kLastChunk);
      return context.ReplyFailure(ft::kBody, "the server refused the message", replies.back());
    }
    if (SubmissionResult refused = JudgeEnvelope(context, message.Envelope, group, replies);
        !refused.Succeeded()) {
      session.ChunkReplies();  // read, so that the replies stay in step
      return refused;
    }
  }
  context.Status("Close connection");
  return EndOfChunks(context, chunks, quit);
}

}  // namespace dorvane::steps
