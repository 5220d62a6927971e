// The batch record reader on any input, read in chunks of any size: its records, and
// their numbers, are those of a plain split of the whole input (the same rule, written
// without streaming), and no record is over the limit or holds its separator. Lines are
// numbered by their place in the input, NUL records by their place among the records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "batch/BatchRecords.h"

namespace dorvane {
namespace {

using fuzz::Require;

constexpr std::string_view kTooLong = "<too long>";
constexpr std::string_view kNulInLine = "<NUL in line>";

// A record's number and its text (or the name of its problem).
using Numbered = std::pair<std::uint64_t, std::string>;

std::vector<Numbered> Streamed(std::string_view input, std::size_t limit, std::size_t chunk,
                               RecordSeparator& separator) {
  std::size_t at = 0;
  BatchRecordReader reader(
      [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        const std::size_t n = std::min({size, chunk, input.size() - at});
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return n;
      },
      limit, 1 + chunk % 7);
  std::vector<Numbered> records;
  while (const std::optional<BatchRecord> record = reader.Next()) {
    Require(record->Text.size() <= limit, "no record over the limit", input);
    switch (record->Problem) {
      case RecordProblem::kNone:
        records.emplace_back(record->Number, record->Text);
        break;
      case RecordProblem::kTooLong:
        records.emplace_back(record->Number, kTooLong);
        break;
      case RecordProblem::kNulInLine:
        records.emplace_back(record->Number, kNulInLine);
        break;
    }
  }
  separator = reader.Separator();
  return records;
}

// The same records from the whole input at once.
std::vector<Numbered> Split(std::string_view input, std::size_t limit, RecordSeparator& mode) {
  const std::size_t firstNul = input.find('\0');
  const bool nul = firstNul != std::string_view::npos && firstNul <= limit;
  mode = nul ? RecordSeparator::kNul : RecordSeparator::kLine;
  std::vector<Numbered> records;
  std::uint64_t line = 0;
  std::size_t start = 0;
  while (start < input.size()) {
    ++line;
    const std::uint64_t number = nul ? records.size() + 1 : line;
    std::size_t end = input.find(nul ? '\0' : '\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (nul) {
      piece.remove_prefix(std::min(piece.size(), piece.find_first_not_of("\r\n")));
    } else if (!piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
    }
    const std::size_t text = piece.find_first_not_of(nul ? " \t\r\n" : " \t");
    if (piece.size() > limit) {
      records.emplace_back(number, kTooLong);
    } else if (nul ? text == std::string_view::npos : piece.empty()) {
      continue;
    } else if (!nul && piece.find('\0') != std::string_view::npos) {
      records.emplace_back(number, kNulInLine);
      break;
    } else if (!nul && (text == std::string_view::npos || piece[text] == '#')) {
      continue;  // a blank line or a comment
    } else {
      records.emplace_back(number, piece);
    }
  }
  return records;
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  if (size < 2) return 0;
  const std::size_t limit = 1 + data[0] % 64;
  const std::size_t chunk = 1 + data[1] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  RecordSeparator expectedMode{};
  const std::vector<Numbered> expected = Split(input, limit, expectedMode);
  for (const std::size_t reads : {chunk, input.size() + 1}) {
    RecordSeparator mode{};
    Require(Streamed(input, limit, reads, mode) == expected, "records as the whole split gives",
            input);
    Require(mode == expectedMode, "the separator as the whole input decides", input);
  }
  return 0;
}
