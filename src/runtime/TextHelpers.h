#pragma once
// Small byte-string operations shared by several elements. Positions are 1-based.

#include <cstddef>
#include <functional>
#include <string_view>

#include "runtime/TData.h"

namespace dorvane {

// token := text before the first separator, text := what follows it; without a
// separator, token := the whole text and text stays.
void CutToken(Bytes& text, char separator, Bytes& token);

// Position of the first occurrence of pattern at start or later; 0 when none.
std::size_t FindFrom(std::string_view pattern, std::string_view text, std::size_t start);

// Replaces every occurrence left to right, never searching inserted text again.
// filter (optional) gets the 1-based position of a match and says whether to replace it.
using TReplaceFilter = std::function<bool(std::size_t position)>;
void ReplaceAll(Bytes& text, std::string_view pattern, std::string_view replacement,
                const TReplaceFilter& filter = {});

// Compares byte by byte with ASCII a-z taken as A-Z; negative, 0 or positive.
int CompareNoCase(std::string_view a, std::string_view b);

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The text without blanks and tabs at its two ends.
std::string_view TrimBlanksAndTabs(std::string_view text);

// The text with every CR and LF byte taken out, so that it cannot end a line early.
Bytes WithoutLineBreaks(std::string_view text);

}  // namespace dorvane
