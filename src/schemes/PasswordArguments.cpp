#include "schemes/PasswordArguments.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorvane {
namespace {

constexpr int kPasswordField = 6;

// The next "#" from pos on that ends a field (no backslash before it), or npos. A "#" at
// the start of a parameter follows the joining blank and always ends one.
std::size_t FieldEnd(std::string_view text, std::size_t pos) {
  for (std::size_t at = text.find('#', pos); at != std::string_view::npos;
       at = text.find('#', at + 1)) {
    if (at == 0 || text[at - 1] != '\\') return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Walks the mail string as the intake joins it (each parameter followed by one blank)
// without building it, counting fields at every "#" that is not escaped; the search for
// "#" runs over whole stretches, so a long body before the password costs little.
std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params) {
  std::vector<platform::ArgumentSpan> spans;
  int field = 0;
  for (std::size_t i = 0; i < params.size() && field <= kPasswordField; ++i) {
    const std::string_view text = params[i];
    std::size_t start = 0;  // where the current field begins in this parameter
    while (field <= kPasswordField) {
      const std::size_t end = FieldEnd(text, start);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      if (field == kPasswordField && stop > start) {
        spans.push_back({static_cast<std::int32_t>(i + 1), start, stop - start});
      }
      if (end == std::string_view::npos) break;
      ++field;
      start = end + 1;
    }
  }
  return spans;
}

}  // namespace dorvane
