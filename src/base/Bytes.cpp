/*
 * Basic operations on byte strings: comparing, trimming, cleaning and cutting into lines. They
 * work on ASCII byte values and not on the locale. Trimming and line cutting return views into the
 * caller's text, which must outlive them; the others that give text return a new string.
 */
#include "base/Bytes.h"

#include <algorithm>

namespace dorvane {

int CompareNoCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) {
    // Bytes above 127 must not turn negative, or they would sort before the letters.
    const int byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int difference = upper(a[i]) - upper(b[i]);
    if (difference != 0) return difference;
  }
  if (a.size() == b.size()) return 0;
  // The shorter text's end counts as a zero byte; against a zero byte of the longer
  // text it still orders first, so that texts of different lengths never compare equal.
  if (a.size() < b.size()) {
    // "AB" against "ABc" gives -67, the upper-cased "C" negated.
    const int next = upper(b[common]);
    return next != 0 ? -next : -1;
  }
  const int next = upper(a[common]);
  return next != 0 ? next : 1;
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A first byte to keep exists here, so the search from the end finds one as well.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Bytes WithoutLineBreaks(std::string_view text) {
  Bytes clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  return clean;
}

Bytes InPlainWords(Bytes error) {
  if (!error.empty() && error[0] >= 'A' && error[0] <= 'Z' &&
      (error.size() < 2 || !(error[1] >= 'A' && error[1] <= 'Z'))) {
    error[0] = static_cast<char>(error[0] - 'A' + 'a');
  }
  return error;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lineFeed = text.find('\n');
    std::string_view line = text.substr(0, lineFeed);
    // A final line feed leaves the text empty and adds no further line: "a\n" is one line,
    // "a\n\nb" is three.
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace dorvane
