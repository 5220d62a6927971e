#include "elements/qvTrim.h"

namespace dorvane {

// Only the one character is removed: with a blank, tabs and other control bytes stay.
void TQVTrim::Trim(TData& value, std::uint16_t) {
  Result = ReadText(value, Text, "");
  if (!Result.empty()) {
    const char removed = Char.empty() ? ' ' : Char[0];
    const std::size_t first = Result.find_first_not_of(removed);
    if (first == Bytes::npos) {
      Result.clear();
    } else {
      Result = Result.substr(first, Result.find_last_not_of(removed) - first + 1);
    }
  }
  ForwardStr(value, OnResult, Result);
}

}  // namespace dorvane
