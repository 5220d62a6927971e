#include "batch/BatchRecords.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/FieldCut.h"
#include "base/SecretText.h"
#include "mailstring/MailString.h"

namespace dorvane {

namespace {

// The start of another mail string: its server field, the same as the first one's, or a
// host that names a domain or an address ("10:30" or "fixed" does not).
bool LooksLikeServerField(std::string_view text, std::string_view firstServer) {
  if (text.empty() || text.find('@') != std::string_view::npos) return false;
  if (text == firstServer) return true;
  for (const std::string_view scheme : {"smtp://", "smtps://"}) {
    if (text.starts_with(scheme)) text.remove_prefix(scheme.size());
  }
  const std::string_view host = text.substr(0, text.find(':'));
  return text.starts_with('[') || host == "localhost" || host.find('.') != std::string_view::npos;
}

bool HoldsAddress(std::string_view field) { return field.find('@') != std::string_view::npos; }

}  // namespace

// Walks every field with a window of three, so that a record of a million "#" costs no
// more than its length.
bool LooksLikeJoinedRecords(std::string_view record) {
  FieldCutter cutter(record, FieldCutRule{kFieldDelimiter, kFieldEscape});
  std::optional<FieldSpan> first = cutter.Next();
  const auto text = [record](const FieldSpan& span) {
    return record.substr(span.Start, span.End - span.Start);
  };
  const std::string_view server = TrimBlanksAndTabs(text(*first));
  std::optional<FieldSpan> window[3] = {cutter.Next(), cutter.Next(), cutter.Next()};
  while (window[2]) {
    const std::string_view field = text(*window[0]);
    if (const std::size_t cut = field.find_last_of("; \t");
        cut != std::string_view::npos && LooksLikeServerField(field.substr(cut + 1), server) &&
        HoldsAddress(text(*window[1])) && HoldsAddress(text(*window[2]))) {
      return true;
    }
    window[0] = window[1];
    window[1] = window[2];
    window[2] = cutter.Next();
  }
  return false;
}

BatchRecordReader::BatchRecordReader(Source source, std::size_t maxRecordSize,
                                     std::size_t chunkSize, Arrival arrival)
    : Source_(std::move(source)),
      MaxRecordSize_(maxRecordSize),
      ChunkSize_(chunkSize),
      Arrival_(std::move(arrival)) {}

BatchRecordReader::~BatchRecordReader() {
  WipeText(Buffer_);
  if (Ready_) WipeText(Ready_->Text);
}

std::optional<BatchRecord> BatchRecordReader::Next() {
  if (Ready_) {
    std::optional<BatchRecord> record = std::move(Ready_);
    Ready_.reset();
    return record;
  }
  if (ReadyEnd_) return std::nullopt;
  bool later = false;
  return Read(true, later);
}

bool BatchRecordReader::RecordWaiting() {
  if (Ready_ || ReadyEnd_) return true;
  bool later = false;
  Ready_ = Read(false, later);
  ReadyEnd_ = !Ready_ && !later;
  return !later;
}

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
// without one there is lines, however long it goes on. An input that pauses after a
// whole line without a NUL is lines too: NUL records come whole, lines one at a time.
bool BatchRecordReader::DecideSeparator(bool wait) {
  std::size_t searched = 0;
  while (Separator_ == RecordSeparator::kUndecided) {
    // Only the first MaxRecordSize_ + 1 bytes decide, however the chunks fall.
    if (const std::size_t found = Buffer_.find('\0', Start_ + searched);
        found != Bytes::npos && found - Start_ <= MaxRecordSize_) {
      Separator_ = RecordSeparator::kNul;
    } else if (Ended_ || Held() > MaxRecordSize_ ||
               (Arrival_ && Buffer_.find('\n', Start_) != Bytes::npos &&
                !Arrives(kLineDecisionWait))) {
      Separator_ = RecordSeparator::kLine;
    } else if (!wait && !Arrives(std::chrono::milliseconds(0))) {
      return false;
    } else {
      searched = Held();
      Fill();
    }
  }
  return true;
}

// Complexity check waived: one pass over the input that
// tells lines from NUL records as bytes arrive; its cases read best side by side.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::optional<BatchRecord> BatchRecordReader::Read(bool wait, bool& later) {
  later = false;
  if (Stopped_) return std::nullopt;
  if (!DecideSeparator(wait)) {
    later = true;
    return std::nullopt;
  }
  const bool lines = Separator_ == RecordSeparator::kLine;
  const char separator = lines ? '\n' : '\0';
  // A line may carry a CR before its LF beyond the limit of its text.
  const std::size_t mostHeld = MaxRecordSize_ + (lines ? 1 : 0);
  for (;;) {
    if (Skipping_ && SkipLongRecord()) continue;
    if (!Skipping_) {
      if (const std::size_t found = Buffer_.find(separator, Start_ + Searched_);
          found != Bytes::npos) {
        if (std::optional<BatchRecord> record = Take(found, found + 1)) return record;
        continue;
      }
      if (!lines) DropLineEndsBeforeRecord();
      Searched_ = Held();
      if (Held() > mostHeld) {
        // Reported at once; the rest of it is dropped as it comes.
        Skipping_ = true;
        return BatchRecord{lines ? ++Lines_ : ++Count_, {}, RecordProblem::kTooLong};
      }
    }
    if (!wait && !Arrives(std::chrono::milliseconds(0))) {
      later = true;
      return std::nullopt;
    }
    if (!Fill()) {
      // A record cut by a read failure is not a record the user wrote.
      if (ReadFailed_ || Skipping_ || Held() == 0) return std::nullopt;
      return Take(Buffer_.size(), Buffer_.size());
    }
  }
}

std::optional<BatchRecord> BatchRecordReader::Take(std::size_t end, std::size_t consumed) {
  std::string_view text(Buffer_.data() + Start_, end - Start_);
  Start_ = consumed;
  Searched_ = 0;
  const bool lines = Separator_ == RecordSeparator::kLine;
  if (lines) {
    ++Lines_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  } else {
    // The line end an editor, echo or printf '%s\0\n' leaves between records.
    text.remove_prefix(std::min(text.size(), text.find_first_not_of("\r\n")));
  }
  // The size first, as when the record was skipped before its end was seen.
  if (text.size() > MaxRecordSize_) {
    return BatchRecord{lines ? Lines_ : ++Count_, {}, RecordProblem::kTooLong};
  }
  if (lines) {
    if (text.empty()) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) {
      // What follows may be pieces of NUL-separated records read as lines: stop here.
      Stopped_ = true;
      return BatchRecord{Lines_, {}, RecordProblem::kNulInLine};
    }
    // A blank line, or a comment: an empty server field is never a mail.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos || text[first] == '#') return std::nullopt;
  } else if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    // Nothing, or only the blanks and line ends after the last record.
    return std::nullopt;
  }
  return BatchRecord{lines ? Lines_ : ++Count_, Bytes(text), RecordProblem::kNone};
}

void BatchRecordReader::DropLineEndsBeforeRecord() {
  Start_ = std::min(Buffer_.size(), Buffer_.find_first_not_of("\r\n", Start_));
}

bool BatchRecordReader::SkipLongRecord() {
  const char separator = Separator_ == RecordSeparator::kLine ? '\n' : '\0';
  Searched_ = 0;
  if (const std::size_t found = Buffer_.find(separator, Start_); found != Bytes::npos) {
    Start_ = found + 1;
    Skipping_ = false;
    return true;
  }
  WipeText(Buffer_);
  Buffer_.clear();
  Start_ = 0;
  return false;
}

}  // namespace dorvane
