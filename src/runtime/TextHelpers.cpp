/*
 * Edits byte strings in place; ReplaceAll steps from match to match with FindFrom, whose 0 ends
 * its loop.
 */
#include "runtime/TextHelpers.h"

#include <algorithm>

namespace dorvane {

void CutToken(Bytes& text, char separator, Bytes& token) {
  const std::size_t p = text.find(separator);
  if (p == Bytes::npos) {
    token = text;
    return;
  }
  token = text.substr(0, p);
  text.erase(0, p + 1);
}

std::size_t FindFrom(std::string_view pattern, std::string_view text, std::size_t start) {
  // An empty pattern counts as not found; otherwise ReplaceAll could match it endlessly.
  if (pattern.empty() || start == 0 || start > text.size()) return 0;
  const std::size_t found = text.find(pattern, start - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

void ReplaceAll(Bytes& text, std::string_view pattern, std::string_view replacement,
                const TReplaceFilter& filter) {
  std::size_t p = FindFrom(pattern, text, 1);
  while (p > 0) {
    if (!filter || filter(p)) {
      text.replace(p - 1, pattern.size(), replacement);
      p += replacement.size();
    } else {
      // One byte on, not a whole pattern, so that overlapping matches reach the filter too: "aa"
      // in "aaa" at 1, then 2.
      p += 1;
    }
    p = FindFrom(pattern, text, p);
  }
}

}  // namespace dorvane
