// The batch record reader on any input, read in chunks of any size: its records are those
// of a plain split of the whole input (the same rule, written without streaming), and no
// record is over the limit or holds its separator.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "batch/BatchRecords.h"

namespace dorvane {
namespace {

using fuzz::Require;

constexpr std::string_view kTooLong = "<too long>";
constexpr std::string_view kNulInLine = "<NUL in line>";

std::vector<std::string> Streamed(std::string_view input, std::size_t limit, std::size_t chunk,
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
  std::vector<std::string> records;
  while (const std::optional<BatchRecord> record = reader.Next()) {
    Require(record->Number == records.size() + 1, "records are numbered from 1", input);
    Require(record->Text.size() <= limit, "no record over the limit", input);
    switch (record->Problem) {
      case RecordProblem::kNone:
        records.push_back(record->Text);
        break;
      case RecordProblem::kTooLong:
        records.emplace_back(kTooLong);
        break;
      case RecordProblem::kNulInLine:
        records.emplace_back(kNulInLine);
        break;
    }
  }
  separator = reader.Separator();
  return records;
}

// The same records from the whole input at once.
std::vector<std::string> Split(std::string_view input, std::size_t limit, RecordSeparator& mode) {
  const std::size_t firstNul = input.find('\0');
  const bool nul = firstNul != std::string_view::npos && firstNul <= limit;
  mode = nul ? RecordSeparator::kNul : RecordSeparator::kLine;
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find(nul ? '\0' : '\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (!nul && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.size() > limit) {
      records.emplace_back(kTooLong);
    } else if (nul ? piece.find_first_not_of("\r\n") == std::string_view::npos : piece.empty()) {
      continue;
    } else if (!nul && piece.find('\0') != std::string_view::npos) {
      records.emplace_back(kNulInLine);
      break;
    } else {
      records.emplace_back(piece);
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
  const std::vector<std::string> expected = Split(input, limit, expectedMode);
  for (const std::size_t reads : {chunk, input.size() + 1}) {
    RecordSeparator mode{};
    Require(Streamed(input, limit, reads, mode) == expected, "records as the whole split gives",
            input);
    Require(mode == expectedMode, "the separator as the whole input decides", input);
  }
  return 0;
}
