/*
 * Holds the extension lines of the latest EHLO reply, replaced as a whole by Keep, and finds them
 * by keyword.
 */
#include "smtp/ServerExtensions.h"

#include "base/Bytes.h"

namespace dorvane {

void ServerExtensions::Keep(std::string_view ehloReply) {
  List_.clear();
  const std::vector<std::string_view> lines = SplitLines(ehloReply);
  // The first line names the server; the others are "250-KEYWORD params".
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Four bytes are the code and its separator; a line with nothing after them names no
    // extension.
    if (lines[i].size() > 4) {
      List_.emplace_back(lines[i].substr(4));
    }
  }
}

std::optional<std::string_view> ServerExtensions::Parameters(std::string_view keyword) const {
  for (const Bytes& extension : List_) {
    const std::string_view line(extension);
    const std::size_t blank = line.find(' ');
    if (CompareNoCase(line.substr(0, blank), keyword) == 0) {
      // The view points into List_, so it must not be used after the next Keep or Forget.
      return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
  }
  return std::nullopt;
}

}  // namespace dorvane
