// The transaction for a server that offers CHUNKING: the message in BDAT chunks (RFC
// 3030), as the composer writes it, with no "." rule and no 354 to wait for. A small
// message goes in the write of its envelope on a pipelining server, so that MAIL, every
// RCPT and the message cost one round trip; the server reads the chunk even when it
// refused the envelope, and its reply comes after theirs. The chunk of a message to one
// recipient ends it (LAST); with several, the message stays open until every recipient
// is known to be accepted, so that a refused one still means nobody receives it.

#include <cstdint>
#include <vector>

#include "mail/MailSubmission.h"

namespace dorvane {

namespace {

namespace ft = failure_text;

// A message up to this size goes as one chunk; a larger one in chunks of this size,
// after its envelope's replies, so that a refusal stops it within one chunk.
constexpr std::uint64_t kChunkSize = std::uint64_t{1} << 20;

constexpr std::string_view kLastChunk = "BDAT LAST";

}  // namespace

bool MailSubmission::SendsInChunks() const { return Settings_.Chunking && Session_->Chunking(); }

SubmissionResult MailSubmission::ChunkedTransaction(const MailMessage& message,
                                                    AfterMessage after) {
  MessageHead head = ComposeHead(message);
  const std::uint64_t size = MessageSize(head, message.Body, FileSizes(message), Settings_.Charset);
  MailParameters declared;
  if (SubmissionResult failed = Declare(message, head, size, declared); !failed.Succeeded()) {
    return failed;
  }
  const bool oneWrite = Session_->Pipelining() && size <= kChunkSize;
  const bool endsWithChunk = message.Envelope.Recipients.size() == 1;
  std::vector<SmtpSession::GroupCommand> group;
  if (SubmissionResult failed = ChunkedEnvelope(message.Envelope, declared, oneWrite, group);
      !failed.Succeeded()) {
    return failed;
  }
  // Until the last chunk is whole, the server counts our bytes: no command may go.
  InsideData_ = true;
  ChunkWriter& chunks = Session_->Chunks(size, kChunkSize, endsWithChunk);
  if (SubmissionResult failed = WriteMessage(head, message, chunks); !failed.Succeeded()) {
    GiveUpConnection();  // a chunk cut short leaves the server waiting for its bytes
    return failed;
  }
  const bool quit = after == AfterMessage::kQuit;
  Session_->EndChunks(quit && endsWithChunk);
  InsideData_ = false;
  if (oneWrite) {
    const std::vector<Reply> replies = Session_->ReadGroup(group);
    SubmissionResult result = JudgeEnvelope(message.Envelope, group, replies);
    if (replies.size() < group.size()) {
      // The connection is lost or silent: once the last chunk went out, the server may
      // have taken the message without our hearing of it.
      if (Session_->LastChunkWentOut()) return EndOfMessage(replies.back(), kLastChunk);
      return Refused(ft::kBody, "the server refused the message", replies.back());
    }
    if (!result.Succeeded()) {
      Session_->ChunkReplies();  // read, so that the replies stay in step
      return result;
    }
  }
  Status("Close connection");
  return EndOfChunks(chunks, quit);
}

// The envelope of a chunked message: queued to go with the message when it goes in one
// write, else sent and judged before the first chunk (as a group on a pipelining
// server, step by step otherwise).
SubmissionResult MailSubmission::ChunkedEnvelope(const MailEnvelope& envelope,
                                                 const MailParameters& declared, bool oneWrite,
                                                 std::vector<SmtpSession::GroupCommand>& group) {
  Status(Bytes("Check MAIL From: ").append(envelope.Sender));
  if (!Session_->Pipelining()) return SendEnvelope(envelope, declared);
  group = EnvelopeGroup(envelope, declared);
  group.pop_back();  // the chunks take DATA's place
  if (!oneWrite) return JudgeEnvelope(envelope, group, Session_->SendGroup(group));
  if (!Session_->QueueGroup(group)) return JudgeEnvelope(envelope, group, {*Session_->Last()});
  return {};
}

// The replies to the chunks decide: every chunk taken and the message ended by its last
// one, or by a "BDAT 0 LAST" once every recipient is known to be accepted. A refused
// chunk stopped the message; no reply after the last chunk went out leaves the mail
// maybe delivered, as after a ".".
SubmissionResult MailSubmission::EndOfChunks(const ChunkWriter& chunks, bool quit) {
  const std::vector<Reply> replies = Session_->ChunkReplies();
  const Reply deciding = Session_->Last() ? *Session_->Last() : Reply{};
  const bool allTaken = !replies.empty() && replies.size() == chunks.Chunks() &&
                        chunks.Left() == 0 && deciding.Expected;
  if (allTaken && !Session_->LastChunkWentOut()) {
    const Reply end = Session_->LastChunk(quit);
    if (!Session_->LastChunkWentOut() && !end.Present()) {
      return Refused(ft::kBody, "the server refused the message", end);
    }
    return EndOfMessage(end, kLastChunk);
  }
  if (Session_->LastChunkWentOut()) return EndOfMessage(deciding, kLastChunk);
  if (deciding.Missing == NoReply::kEarly) return SaidBeforeDot(deciding);
  // The message never ended: the server keeps nothing of it.
  return Refused(ft::kBody, "the server refused the message", deciding);
}

}  // namespace dorvane
