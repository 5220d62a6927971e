/*
 * Gathers all lines of a text in one buffer, so that they go to standard error in a single write.
 */
#include "smtp/Trace.h"

#include <cstdio>

#include "base/TerminalText.h"

namespace dorvane {

void Trace::Write(std::string_view prefix, std::string_view text) const {
  if (!On_) {
    return;
  }
  // Masking comes before splitting, so the masks see the text whole, line ends included.
  const Bytes shown = Masks_->Masked(text);
  const Bytes indent(prefix.size(), ' ');
  Bytes lines;
  bool first = true;
  for (const std::string_view line : SplitLines(shown)) {
    lines.append("dorvane: ")
        .append(Label_)
        .append(first ? prefix : indent)
        .append(Printable(line))
        .append("\n");
    first = false;
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane
