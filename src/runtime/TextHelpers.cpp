#include "runtime/TextHelpers.h"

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
      p += 1;
    }
    p = FindFrom(pattern, text, p);
  }
}

int CompareNoCase(std::string_view a, std::string_view b) {
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  // Compare up to and including the end of b; a text's end counts as a zero byte.
  for (std::size_t i = 0; i <= b.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (x == y) {
      if (i >= a.size() && i >= b.size()) return 0;
      continue;
    }
    const int difference = upper(x) - upper(y);
    if (difference != 0) return difference;
  }
  return 0;
}

}  // namespace dorvane
