#pragma once
// The foundation under every layer: the byte-string type and the few text operations
// that the runtime, the platform layer and the mail protocol all need. It includes
// nothing of the project, so any folder may include it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane {

// Every text of the system is a string of bytes with a length; a zero byte is an ordinary byte.
using Bytes = std::string;

// Compares byte by byte with ASCII a-z taken as A-Z; negative, 0 or positive.
int CompareNoCase(std::string_view a, std::string_view b);

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit in either case; -1 for any other byte.
inline int HexDigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text without blanks and tabs at its two ends.
std::string_view TrimBlanksAndTabs(std::string_view text);

// The text with every CR and LF byte taken out, so that it cannot end a line early.
Bytes WithoutLineBreaks(std::string_view text);

// A system's error text as part of a sentence: "Connection refused" becomes "connection
// refused"; a word in capitals ("EOF") stays as it is.
Bytes InPlainWords(Bytes error);

// The lines of a text without their line ends (LF or CR LF); a last line without one counts.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace dorvane
