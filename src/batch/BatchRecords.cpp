#include "batch/BatchRecords.h"

#include <string_view>
#include <utility>

#include "base/SecretText.h"

namespace dorvane {

BatchRecordReader::BatchRecordReader(Source source, std::size_t maxRecordSize,
                                     std::size_t chunkSize)
    : Source_(std::move(source)), MaxRecordSize_(maxRecordSize), ChunkSize_(chunkSize) {}

BatchRecordReader::~BatchRecordReader() { WipeText(Buffer_); }

bool BatchRecordReader::Fill() {
  if (Ended_) return false;
  // Consumed records leave the buffer before it grows: it never holds more than one
  // record and one chunk.
  if (Start_ > 0) {
    Buffer_.erase(0, Start_);
    Start_ = 0;
  }
  const std::size_t held = Buffer_.size();
  Buffer_.resize(held + ChunkSize_);
  const std::optional<std::size_t> got = Source_(Buffer_.data() + held, ChunkSize_);
  Buffer_.resize(held + (got ? *got : 0));
  if (!got || *got == 0) {
    ReadFailed_ = !got;
    Ended_ = true;
    return false;
  }
  return true;
}

// A NUL-separated input has its first NUL within the first record's limit; an input
// without one there is lines, however long it goes on.
void BatchRecordReader::DecideSeparator() {
  std::size_t searched = 0;
  while (Separator_ == RecordSeparator::kUndecided) {
    // Only the first MaxRecordSize_ + 1 bytes decide, however the chunks fall.
    if (const std::size_t found = Buffer_.find('\0', Start_ + searched);
        found != Bytes::npos && found - Start_ <= MaxRecordSize_) {
      Separator_ = RecordSeparator::kNul;
    } else if (Ended_ || Held() > MaxRecordSize_) {
      Separator_ = RecordSeparator::kLine;
    } else {
      searched = Held();
      Fill();
    }
  }
}

std::optional<BatchRecord> BatchRecordReader::Next() {
  if (Stopped_) return std::nullopt;
  DecideSeparator();
  const bool lines = Separator_ == RecordSeparator::kLine;
  const char separator = lines ? '\n' : '\0';
  // A line may carry a CR before its LF beyond the limit of its text.
  const std::size_t mostHeld = MaxRecordSize_ + (lines ? 1 : 0);
  for (;;) {
    if (const std::size_t found = Buffer_.find(separator, Start_ + Searched_);
        found != Bytes::npos) {
      if (std::optional<BatchRecord> record = Take(found, found + 1)) return record;
      continue;
    }
    Searched_ = Held();
    if (Held() > mostHeld) {
      SkipLongRecord();
      return BatchRecord{++Count_, {}, RecordProblem::kTooLong};
    }
    if (!Fill()) {
      // A record cut by a read failure is not a record the user wrote.
      if (ReadFailed_) return std::nullopt;
      return Held() == 0 ? std::nullopt : Take(Buffer_.size(), Buffer_.size());
    }
  }
}

std::optional<BatchRecord> BatchRecordReader::Take(std::size_t end, std::size_t consumed) {
  std::string_view text(Buffer_.data() + Start_, end - Start_);
  Start_ = consumed;
  Searched_ = 0;
  const bool lines = Separator_ == RecordSeparator::kLine;
  if (lines && !text.empty() && text.back() == '\r') text.remove_suffix(1);
  // The size first, as when the record was skipped before its end was seen.
  if (text.size() > MaxRecordSize_) return BatchRecord{++Count_, {}, RecordProblem::kTooLong};
  if (lines) {
    if (text.empty()) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) {
      // What follows may be pieces of NUL-separated records read as lines: stop here.
      Stopped_ = true;
      return BatchRecord{++Count_, {}, RecordProblem::kNulInLine};
    }
  } else if (text.find_first_not_of("\r\n") == std::string_view::npos) {
    // Nothing, or the line end an editor or echo puts after the last record.
    return std::nullopt;
  }
  return BatchRecord{++Count_, Bytes(text), RecordProblem::kNone};
}

void BatchRecordReader::SkipLongRecord() {
  const char separator = Separator_ == RecordSeparator::kLine ? '\n' : '\0';
  Buffer_.clear();
  Start_ = 0;
  Searched_ = 0;
  while (Fill()) {
    if (const std::size_t found = Buffer_.find(separator); found != Bytes::npos) {
      Start_ = found + 1;
      return;
    }
    Buffer_.clear();
  }
}

}  // namespace dorvane
