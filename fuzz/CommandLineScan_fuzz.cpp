// The scan of a raw command line on any bytes: parameters found one by one agree with the
// count, with a plain character-by-character reading of the rules, and with each other.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "platform/CommandLine.h"

namespace dorvane {
namespace {

using fuzz::Require;
using platform::ScanCommandLineCount;
using platform::ScanCommandLineParam;

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
}

Bytes Unquote(const Bytes& raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    return raw.substr(1, raw.size() - 2);
  return raw;
}

// Every parameter, the program's name first: one pass with an "inside quotes" flag.
std::vector<Bytes> ReferenceScan(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::vector<Bytes> params;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size()) {
      if (IsBlank(line[i])) {
        ++i;
      } else if (line.substr(i, 2) == "\"\"") {
        i += 2;
      } else {
        break;
      }
    }
    if (i == line.size()) return params;
    Bytes raw;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
      if (line[i] == '"') quoted = !quoted;
      raw += line[i];
    }
    params.push_back(Unquote(raw));
  }
}

// Blanks stand only inside a quoted stretch: of the text itself, or of the text with the
// removed pair of enclosing quotes put back.
bool BlanksOnlyQuoted(std::string_view text) {
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (IsBlank(c) && !quoted) return false;
  }
  return true;
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<Bytes> expected = ReferenceScan(line);
  const std::int32_t count = ScanCommandLineCount(line);
  Require(count == (expected.empty() ? 0 : static_cast<std::int32_t>(expected.size()) - 1),
          "count is the number of parameters after the name", line);

  const auto found = static_cast<std::int32_t>(expected.size());
  for (std::int32_t n = 0; n < found; ++n) {
    const Bytes param = ScanCommandLineParam(line, n);
    Require(param == expected[static_cast<std::size_t>(n)], "parameter as the rules cut it", line);
    Require(!param.empty(), "no parameter before the end of the line is empty", line);
    Require(param.find('\0') == Bytes::npos, "the line ends at its first zero byte", line);
    Require(BlanksOnlyQuoted(param) || BlanksOnlyQuoted("\"" + param + "\""),
            "blanks only in quotes", line);
  }
  Require(ScanCommandLineParam(line, found).empty(), "empty past the last parameter", line);
  Require(ScanCommandLineParam(line, -1).empty(), "empty for a negative number", line);
  return 0;
}
