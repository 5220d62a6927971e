// The records of a batch input: NUL-separated or lines, the same whatever the chunks the
// input arrives in, with a bounded record size; what has arrived is read, and no more.

#include "batch/BatchRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace dorvane {
namespace {

using namespace std::string_literals;

// An input handed out at most `chunk` bytes at a time; with failAt, the read after that
// many bytes fails.
BatchRecordReader::Source FromText(std::string text, std::size_t chunk,
                                   std::size_t failAt = std::string::npos) {
  return [text = std::move(text), chunk, failAt, at = std::size_t{0}](
             char* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
    if (at >= failAt) return std::nullopt;
    const std::size_t n = std::min({size, chunk, text.size() - at, failAt - at});
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  };
}

// Each record as its text, "<too long>" or "<NUL in line>". NUL records are numbered
// as they come (lines by their line, see LinesAreNumberedAsAnEditorShowsThem).
std::vector<std::string> ReadAll(BatchRecordReader& reader) {
  std::vector<std::string> shown;
  while (const std::optional<BatchRecord> record = reader.Next()) {
    if (reader.Separator() == RecordSeparator::kNul) {
      EXPECT_EQ(record->Number, shown.size() + 1);
    }
    switch (record->Problem) {
      case RecordProblem::kNone:
        shown.push_back(record->Text);
        break;
      case RecordProblem::kTooLong:
        shown.push_back("<too long>");
        break;
      case RecordProblem::kNulInLine:
        shown.push_back("<NUL in line>");
        break;
    }
  }
  return shown;
}

struct TCase {
  const char* Name;
  std::string Input;
  RecordSeparator Separator;
  std::vector<std::string> Records;
};

TEST(BatchRecordReader, Cases) {
  constexpr std::size_t kLimit = 8;
  constexpr auto kNul = RecordSeparator::kNul;
  constexpr auto kLine = RecordSeparator::kLine;
  const std::vector<TCase> cases = {
      {"empty input", "", kLine, {}},
      {"NUL-terminated", "a#b\0c#d\0"s, kNul, {"a#b", "c#d"}},
      {"last record without NUL", "a\0b"s, kNul, {"a", "b"}},
      {"line breaks inside NUL records", "x\ny\r\n\0z\n"s, kNul, {"x\ny\r\n", "z\n"}},
      {"empty NUL records skipped", "\0\0a\0\0"s, kNul, {"a"}},
      {"line end after the last NUL skipped", "a\0\r\n"s, kNul, {"a"}},
      {"line ends before NUL records trimmed",
       "a\0\nb\0\r\n\r\nc\n\0 \t\r\n\0"s,
       kNul,
       {"a", "b", "c\n"}},
      {"LF lines", "a\nb\n", kLine, {"a", "b"}},
      {"CR LF lines, last without end", "a\r\nb", kLine, {"a", "b"}},
      {"empty lines skipped", "\n\r\na\n\n\r\nb\n\n", kLine, {"a", "b"}},
      {"a lone CR stays inside a line", "a\rb\n", kLine, {"a\rb"}},
      {"blank lines and comments skipped", " \n\t\n# a\n  #b\nc#d\n", kLine, {"c#d"}},
      {"NUL record at the limit", "12345678\0ab"s, kNul, {"12345678", "ab"}},
      {"line ends before a NUL record do not count against its limit",
       "a\0\n\r\n12345678\0"s,
       kNul,
       {"a", "12345678"}},
      {"NUL record over the limit", "ab\0"s + "123456789\0cd\0"s, kNul, {"ab", "<too long>", "cd"}},
      {"last NUL record over the limit", "a\0"s + "123456789", kNul, {"a", "<too long>"}},
      {"first NUL past the limit: one long line", "123456789\0ab"s, kLine, {"<too long>"}},
      {"line at the limit with CR", "12345678\r\nab", kLine, {"12345678", "ab"}},
      {"line over the limit", "ab\n123456789\ncd\n", kLine, {"ab", "<too long>", "cd"}},
      {"long line over many chunks",
       "ab\n" + std::string(100, 'x') + "\ncd",
       kLine,
       {"ab", "<too long>", "cd"}},
      {"first NUL at the window's edge", "12345678\0"s, kNul, {"12345678"}},
      {"first NUL past the window: lines",
       "1234\n5678\nab\0cd\nef\n"s,
       kLine,
       {"1234", "5678", "<NUL in line>"}},
  };
  // The records must not depend on how the input is cut into reads.
  for (const std::size_t chunk : {1, 2, 5, 64 * 1024}) {
    for (const TCase& c : cases) {
      BatchRecordReader reader(FromText(c.Input, chunk), kLimit, 4);
      EXPECT_EQ(ReadAll(reader), c.Records) << c.Name << ", chunks of " << chunk;
      EXPECT_EQ(reader.Separator(), c.Separator) << c.Name << ", chunks of " << chunk;
      EXPECT_FALSE(reader.ReadFailed()) << c.Name;
    }
  }
}

// A user finds a record in an editor by its line: every line counts, those that hold
// no record too.
TEST(BatchRecordReader, LinesAreNumberedAsAnEditorShowsThem) {
  const std::string input = "# list\n\na#1\n \t\n #x\r\nb#2\n123456789\nc#3";
  for (const std::size_t chunk : {1, 3, 64 * 1024}) {
    BatchRecordReader reader(FromText(input, chunk), 8, 4);
    std::vector<std::pair<std::uint64_t, std::string>> numbered;
    while (const std::optional<BatchRecord> record = reader.Next()) {
      numbered.emplace_back(record->Number, record->Problem == RecordProblem::kTooLong
                                                ? std::string("<too long>")
                                                : std::string(record->Text));
    }
    EXPECT_EQ(numbered, (std::vector<std::pair<std::uint64_t, std::string>>{
                            {3, "a#1"}, {6, "b#2"}, {7, "<too long>"}, {8, "c#3"}}))
        << "chunks of " << chunk;
  }
}

// An input that arrives over time, piece by piece, as a test lets each piece arrive.
struct Arriving {
  std::vector<std::string> Pieces;
  std::size_t Given = 0;    // pieces read
  std::size_t Arrived = 0;  // pieces that have come; all of them and the end when past
  bool Ended() const { return Arrived > Pieces.size(); }

  BatchRecordReader Reader() {
    return BatchRecordReader(
        [this](char* buffer, std::size_t size) -> std::optional<std::size_t> {
          if (Given == Pieces.size()) return 0;
          // A read waits for its piece: the test must have let it come.
          EXPECT_LT(Given, Arrived) << "a read waited for a piece that had not come";
          const std::string& piece = Pieces[Given++];
          EXPECT_LE(piece.size(), size);
          std::memcpy(buffer, piece.data(), piece.size());
          return piece.size();
        },
        64, 64, [this](std::chrono::milliseconds) { return Given < Arrived || Ended(); });
  }
};

// A record is given once it has come whole, without waiting for the one after it; a
// line is taken for a line once nothing follows it, not once 2 MiB have come.
TEST(BatchRecordReader, GivesWhatHasArrivedAndWaitsForNothingMore) {
  for (const bool lines : {false, true}) {
    const char end = lines ? '\n' : '\0';
    Arriving input{{std::string("a#1") + end + "b#", std::string("2") + end}};
    BatchRecordReader reader = input.Reader();
    input.Arrived = 1;
    ASSERT_TRUE(reader.RecordWaiting()) << lines;
    EXPECT_EQ(reader.Next()->Text, "a#1") << lines;
    EXPECT_EQ(reader.Separator(), lines ? RecordSeparator::kLine : RecordSeparator::kNul);
    EXPECT_FALSE(reader.RecordWaiting()) << lines;  // half of the next record came
    input.Arrived = 2;
    ASSERT_TRUE(reader.RecordWaiting()) << lines;
    EXPECT_EQ(reader.Next()->Text, "b#2") << lines;
    EXPECT_FALSE(reader.RecordWaiting()) << lines;  // the end has not come either
    input.Arrived = 3;
    EXPECT_TRUE(reader.RecordWaiting()) << lines;
    EXPECT_FALSE(reader.Next()) << lines;
  }
  // A NUL record with line breaks that comes whole is one record, however it is cut.
  Arriving whole{{std::string("x\ny\0", 5)}};
  BatchRecordReader reader = whole.Reader();
  whole.Arrived = 1;
  EXPECT_EQ(reader.Next()->Text, "x\ny");
  EXPECT_EQ(reader.Separator(), RecordSeparator::kNul);
}

TEST(BatchRecordReader, ReadFailureDropsTheCutRecord) {
  // The failure comes in the middle of the second record: it must not be sent cut.
  BatchRecordReader reader(FromText("one\0two\0"s, 3, 6), 64, 4);
  EXPECT_EQ(ReadAll(reader), std::vector<std::string>{"one"});
  EXPECT_TRUE(reader.ReadFailed());
}

TEST(BatchRecordReader, HoldsOneRecordAtATime) {
  // Many records through a source that counts what it handed out: the records come
  // while the input is still being read, not after all of it.
  std::size_t handedOut = 0;
  std::string record = "server#from#to#subject#body";
  const std::size_t total = 200000 * (record.size() + 1);
  BatchRecordReader reader(
      [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        std::size_t n = 0;
        while (n < size && handedOut < total) {
          const std::size_t at = handedOut % (record.size() + 1);
          buffer[n++] = at < record.size() ? record[at] : '\0';
          ++handedOut;
        }
        return n;
      },
      1024, 4096);
  std::uint64_t count = 0;
  while (const std::optional<BatchRecord> next = reader.Next()) {
    ASSERT_EQ(next->Text, record);
    EXPECT_LE(handedOut, (next->Number) * (record.size() + 1) + 2 * 4096);
    ++count;
  }
  EXPECT_EQ(count, 200000u);
}

}  // namespace
}  // namespace dorvane

namespace dorvane {
namespace {

// Two mail strings on one line, joined by ";" or blanks, against a "#" forgotten inside a
// field, which moves the fields on but starts no second mail string.
TEST(LooksLikeJoinedRecords, TellsJoinedMailStringsFromAForgottenEscape) {
  const std::string one = "mail.example.org:587#me@example.org#you@example.org#Hi#Body###No#Yes#";
  const struct {
    std::string Record;
    bool Joined;
  } cases[] = {
      {one + "; " + one, true},
      {one + "  " + one, true},
      {one + "a.pdf;" + one, true},
      // Another server, named by an address, and a shorter first string.
      {"localhost#a@x.org#b@x.org#S#B; 127.0.0.1:2525#a@x.org#b@x.org#S#B#####", true},
      {"localhost#a@x.org#b@x.org#S#B localhost#a@x.org#b@x.org#S#B#####", true},
      {"localhost#a@x.org#b@x.org#S#B;smtps://[::1]#a@x.org#b@x.org#S#B#####", true},
      // A "#" forgotten in the subject or the body.
      {"mail.example.org#me@example.org#you@example.org#Invoice #12#Body#me#pw#No#Yes#a.pdf",
       false},
      {"mail.example.org#me@example.org#you@example.org#Issue #5 fixed at 10:30#see "
       "bug@tracker#me@example.org#pw#No#Yes#x#y",
       false},
      // Several recipients: an address after the ";", never a server field.
      {"h.example#a@x.org#b@x.org; c@x.org#S#B#####extra#d@x.org#e@x.org", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(LooksLikeJoinedRecords(test.Record), test.Joined) << test.Record;
  }
}

}  // namespace
}  // namespace dorvane
