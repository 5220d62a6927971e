#pragma once
// The records of a batch input, one mail string each, read in bounded chunks so that
// memory does not grow with the input. Records are separated by NUL bytes when a NUL
// byte comes within the first kMaxRecordSize + 1 bytes (the most a NUL-separated input
// can hold before its first separator); otherwise the input is read as lines, LF or
// CR LF. An input that arrives over time (a pipe) is taken for lines as soon as a whole
// line without a NUL byte has come and nothing follows it for kLineDecisionWait, so that
// a line is sent while its writer waits for the next event.
// Lines hold no record when they are empty, blank, or a comment (a "#" first: a mail
// string cannot start with an empty server field); NUL records lose the line ends before
// them, and hold none when nothing else is left. Only one record is held at a time, and
// one longer than kMaxRecordSize is reported without its text and skipped to its end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

enum class RecordSeparator : std::uint8_t { kUndecided, kNul, kLine };

enum class RecordProblem : std::uint8_t {
  kNone,
  kTooLong,    // over the limit: its text is not kept
  kNulInLine,  // a NUL byte in a line: the input mixes lines and NUL-separated records,
               // and nothing after this record is read
};

struct BatchRecord {
  // Lines: the line's number in the input, from 1, every line counted. NUL records: the
  // record's number among those delivered, from 1.
  std::uint64_t Number = 0;
  Bytes Text;  // the mail string; empty when Problem is kTooLong
  RecordProblem Problem = RecordProblem::kNone;
};

// Whether a record of more than ten fields holds several mail strings joined on one line
// (by ";" or blanks): a field ends in what reads as a server field (the first field's
// text, or a host with a "." in it, "localhost" or an IPv6 literal, with or without its
// port), after a ";" or a blank, and the two fields after it hold addresses, a sender
// and recipients.
bool LooksLikeJoinedRecords(std::string_view record);

class BatchRecordReader {
 public:
  // Reads up to size bytes into buffer: the count, 0 at the end of the input, nothing
  // when the input cannot be read.
  using Source = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;
  // Whether a read would give bytes (or the end) at once, after waiting up to the time
  // given for them. An input that never makes a read wait (a file) needs none.
  using Arrival = std::function<bool(std::chrono::milliseconds wait)>;

  // A record as long as a command line may be on most systems.
  static constexpr std::size_t kMaxRecordSize = std::size_t{2} << 20;
  static constexpr std::size_t kChunkSize = std::size_t{64} << 10;
  // How long a first line without a NUL byte waits for more before the input is taken
  // for lines: a writer of NUL records writes each in one go, far faster.
  static constexpr std::chrono::milliseconds kLineDecisionWait{500};

  explicit BatchRecordReader(Source source, std::size_t maxRecordSize = kMaxRecordSize,
                             std::size_t chunkSize = kChunkSize, Arrival arrival = {});
  // Records hold passwords: what is left of them is wiped.
  ~BatchRecordReader();
  BatchRecordReader(const BatchRecordReader&) = delete;
  BatchRecordReader& operator=(const BatchRecordReader&) = delete;

  // The next record, waiting for it to arrive; nothing at the end of the input (or after
  // a read failure or a record that stops the reading).
  std::optional<BatchRecord> Next();
  // Whether Next would give its answer (a record or the end) without waiting for input.
  bool RecordWaiting();

  RecordSeparator Separator() const { return Separator_; }
  // The input could not be read to its end.
  bool ReadFailed() const { return ReadFailed_; }

 private:
  // The next record, or nothing at the end; with wait false, nothing and later set when
  // it has not arrived yet.
  std::optional<BatchRecord> Read(bool wait, bool& later);
  // Reads one more chunk into the buffer; false at the end of the input.
  bool Fill();
  // Whether a read gives something within the wait.
  bool Arrives(std::chrono::milliseconds wait) const { return !Arrival_ || Arrival_(wait); }
  // False when the separator cannot be decided without waiting and wait is false.
  bool DecideSeparator(bool wait);
  // The held record from the buffer's start up to end (exclusive), the separator after it
  // consumed; nothing when it is one to skip.
  std::optional<BatchRecord> Take(std::size_t end, std::size_t consumed);
  // Drops the held bytes of a record over the limit up to its separator; false when the
  // separator has not come yet.
  bool SkipLongRecord();
  std::size_t Held() const { return Buffer_.size() - Start_; }
  // Drops the line ends before a NUL record's text as they come, so that they neither
  // count against its limit nor pile up in the buffer.
  void DropLineEndsBeforeRecord();

  Source Source_;
  std::size_t MaxRecordSize_;
  std::size_t ChunkSize_;
  Arrival Arrival_;
  Bytes Buffer_;
  std::size_t Start_ = 0;     // where the held bytes begin in Buffer_
  std::size_t Searched_ = 0;  // held bytes known to hold no separator
  RecordSeparator Separator_ = RecordSeparator::kUndecided;
  std::uint64_t Count_ = 0;           // records delivered
  std::uint64_t Lines_ = 0;           // lines consumed, in line mode
  std::optional<BatchRecord> Ready_;  // read by RecordWaiting, for the next Next
  bool ReadyEnd_ = false;             // RecordWaiting found the end
  bool Skipping_ = false;             // dropping the rest of a record over the limit
  bool Ended_ = false;
  bool ReadFailed_ = false;
  bool Stopped_ = false;
};

}  // namespace dorvane
