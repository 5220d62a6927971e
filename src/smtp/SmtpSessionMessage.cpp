// The message's own part of the dialogue: its bytes after DATA, dot-stuffed, up to the
// final ".", or in BDAT chunks that count them; and what the server says to its end.

#include <algorithm>
#include <string>

#include "smtp/SmtpSession.h"

namespace dorvane {

namespace {

constexpr std::string_view kAwaitedAcceptance = "the server to accept the message";
constexpr std::string_view kAwaitedChunk = "the server's reply to BDAT";

}  // namespace

ByteSink& SmtpSession::Message(MessageForm form) {
  if (form == MessageForm::kAsTheyAre) {
    return Transport_;
  }
  return DataStream_;
}

void SmtpSession::EndMessage() {
  DataStream_.FinishLine();
  Flush();
}

Reply SmtpSession::EndData(bool quitAlongside) {
  // The end of the message must reach the server before we look for early bytes: a
  // server that answers its last line before our "." can only be caught once it has it.
  DotSent_ = false;
  EndMessage();
  return EndWith(".", {}, quitAlongside, DotSent_);
}

Reply SmtpSession::EndWith(std::string_view line, const std::vector<GroupCommand>& next,
                           bool quitAlongside, bool& sent) {
  sent = false;
  if (SpokeEarly(line, Settings_.DataEnd)) {
    return *Last_;
  }
  Put(line, line, ReplyFit::kDot);
  for (const GroupCommand& command : next) {
    Put(command.Line, command.Line, FitOf(command.Line));
  }
  QuitAlongside(quitAlongside);
  sent = Flush();
  return Keep(ReadReplyAndCheckFit(250, Settings_.DataEnd, kAwaitedAcceptance));
}

ChunkWriter& SmtpSession::Chunks(std::uint64_t size, std::uint64_t chunkSize, bool markLast) {
  ChunksDue_ = 0;
  ChunkReplies_.clear();
  ChunksStopped_.reset();
  LastPut_ = false;
  LastChunkSent_ = false;
  Chunks_.Begin(size, chunkSize, markLast);
  return Chunks_;
}

bool SmtpSession::StartChunk(std::uint64_t size, bool last) {
  if (Awaiting_.empty() && SpokeEarly("BDAT", Settings_.Data)) {
    ChunksStopped_ = Last_;
    ChunkReplies_.push_back(*Last_);
    return false;
  }
  if (ChunksDue_ > 0) {
    Flush();
    // Only chunks await replies here: the commands before them were read first.
    while (ChunksDue_ > 0 && Awaiting_.size() == ChunksDue_ && (!Pipelining() || InputWaiting())) {
      if (const Reply& reply = ReadChunkReply(); !reply.Expected) {
        ChunksStopped_ = reply;
        return false;
      }
    }
  }
  Bytes line = "BDAT " + std::to_string(size);
  if (last) line.append(" LAST");
  Put(line, line, ReplyFit::kDot);
  ++ChunksDue_;
  LastPut_ = last;
  return true;
}

const Reply& SmtpSession::ReadChunkReply() {
  --ChunksDue_;
  ChunkReplies_.push_back(ReadReplyAndCheckFit(250, Settings_.DataEnd, kAwaitedChunk));
  if (!ChunkReplies_.back().Present()) ChunksDue_ = 0;
  return ChunkReplies_.back();
}

void SmtpSession::QuitAlongside(bool quitAlongside) {
  if (quitAlongside && Pipelining()) {
    // QUIT follows the message's end whatever its reply, so it may go in the same write
    // and save the server a round trip; Quit reads its reply.
    Put("QUIT", "QUIT", ReplyFit::kCheck);
    QuitSent_ = true;
  }
}

bool SmtpSession::EndChunks(bool quitAlongside) {
  if (LastPut_ && !ChunksStopped_ && Chunks_.Left() == 0) QuitAlongside(quitAlongside);
  const bool sent = Flush();
  LastChunkSent_ = LastPut_ && sent;
  return sent;
}

std::vector<Reply> SmtpSession::ChunkReplies() {
  while (ChunksDue_ > 0) {
    if (!ReadChunkReply().Present()) break;
  }
  const auto refused = std::find_if(ChunkReplies_.begin(), ChunkReplies_.end(),
                                    [](const Reply& reply) { return !reply.Expected; });
  if (refused != ChunkReplies_.end()) {
    Keep(*refused);
  } else if (!ChunkReplies_.empty()) {
    Keep(ChunkReplies_.back());
  }
  return ChunkReplies_;
}

Reply SmtpSession::LastChunk(bool quitAlongside) {
  return EndWith("BDAT 0 LAST", {}, quitAlongside, LastChunkSent_);
}

Reply SmtpSession::EndDataThenGroup(const std::vector<GroupCommand>& next) {
  DotSent_ = false;
  EndMessage();
  return EndWith(".", next, false, DotSent_);
}

}  // namespace dorvane
