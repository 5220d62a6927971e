#pragma once
// The records of a batch input, one mail string each, read in bounded chunks so that
// memory does not grow with the input. Records are separated by NUL bytes when a NUL
// byte comes within the first kMaxRecordSize + 1 bytes (the most a NUL-separated input
// can hold before its first separator); otherwise the input is read as lines, LF or
// CR LF, with empty lines skipped. Only one record is held at a time, and one longer
// than kMaxRecordSize is skipped to its end and reported without its text.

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
  std::uint64_t Number = 0;  // 1-based, counting the records delivered
  Bytes Text;                // the mail string; empty when Problem is kTooLong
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

  // A record as long as a command line may be on most systems.
  static constexpr std::size_t kMaxRecordSize = std::size_t{2} << 20;
  static constexpr std::size_t kChunkSize = std::size_t{64} << 10;

  explicit BatchRecordReader(Source source, std::size_t maxRecordSize = kMaxRecordSize,
                             std::size_t chunkSize = kChunkSize);
  // Records hold passwords: what is left of them in the buffer is wiped.
  ~BatchRecordReader();
  BatchRecordReader(const BatchRecordReader&) = delete;
  BatchRecordReader& operator=(const BatchRecordReader&) = delete;

  // The next record, or nothing at the end of the input (or after a read failure or a
  // record that stops the reading).
  std::optional<BatchRecord> Next();

  RecordSeparator Separator() const { return Separator_; }
  // The input could not be read to its end.
  bool ReadFailed() const { return ReadFailed_; }

 private:
  // Reads one more chunk into the buffer; false at the end of the input.
  bool Fill();
  void DecideSeparator();
  // The held record from the buffer's start up to end (exclusive), the separator after it
  // consumed; nothing when it is one to skip.
  std::optional<BatchRecord> Take(std::size_t end, std::size_t consumed);
  // Drops the bytes of a record over the limit up to its separator (or the end).
  void SkipLongRecord();
  std::size_t Held() const { return Buffer_.size() - Start_; }

  Source Source_;
  std::size_t MaxRecordSize_;
  std::size_t ChunkSize_;
  Bytes Buffer_;
  std::size_t Start_ = 0;     // where the held bytes begin in Buffer_
  std::size_t Searched_ = 0;  // held bytes known to hold no separator
  RecordSeparator Separator_ = RecordSeparator::kUndecided;
  std::uint64_t Count_ = 0;
  bool Ended_ = false;
  bool ReadFailed_ = false;
  bool Stopped_ = false;
};

}  // namespace dorvane
