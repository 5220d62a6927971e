#include "platform/ArgumentMemory.h"

#include <algorithm>
#include <cstring>

namespace dorvane::platform {

// The kernel reads /proc/PID/cmdline straight from the argv strings of the process, so a
// byte changed there is what ps shows from now on.
void OverwriteArguments(int argc, char** argv, std::span<const ArgumentSpan> spans) {
  constexpr char kMask = 'x';
  for (const ArgumentSpan& span : spans) {
    if (span.Param < 1 || span.Param >= argc || argv[span.Param] == nullptr) continue;
    char* param = argv[span.Param];
    const std::size_t size = std::strlen(param);
    if (span.Offset >= size) continue;
    const std::size_t length = std::min(span.Length, size - span.Offset);
    std::memset(param + span.Offset, kMask, length);
  }
}

}  // namespace dorvane::platform
