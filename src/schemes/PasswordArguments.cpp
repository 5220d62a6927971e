#include "schemes/PasswordArguments.h"

#include <cstddef>
#include <cstdint>

namespace dorvane {
namespace {

constexpr int kPasswordField = 6;

// Adds byte `offset` of parameter `param` to the last span when it continues it.
void Extend(std::vector<platform::ArgumentSpan>& spans, std::int32_t param, std::size_t offset) {
  if (!spans.empty() && spans.back().Param == param &&
      spans.back().Offset + spans.back().Length == offset) {
    ++spans.back().Length;
  } else {
    spans.push_back({param, offset, 1});
  }
}

}  // namespace

// Walks the mail string as the intake joins it (each parameter followed by one blank)
// without building it, counting fields at every "#" that is not escaped.
std::vector<platform::ArgumentSpan> PasswordSpans(const std::vector<Bytes>& params) {
  std::vector<platform::ArgumentSpan> spans;
  int field = 0;
  char previous = ' ';
  for (std::size_t i = 0; i < params.size() && field <= kPasswordField; ++i) {
    const auto param = static_cast<std::int32_t>(i + 1);
    const Bytes& text = params[i];
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
      const char c = text[offset];
      if (c == '#' && previous != '\\') {
        ++field;
      } else if (field == kPasswordField) {
        Extend(spans, param, offset);
      }
      previous = c;
    }
    previous = ' ';  // the joining blank
  }
  return spans;
}

}  // namespace dorvane
