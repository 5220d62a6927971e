#pragma once
// Small byte-string operations shared by several elements. Positions are 1-based.
// The protocol-level ones (CompareNoCase, trimming, line breaks) live in base/Bytes.h.

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/Bytes.h"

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

}  // namespace dorvane
