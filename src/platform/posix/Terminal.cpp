#include "platform/Terminal.h"

#include <unistd.h>

#include <cstdio>

namespace dorvane::platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane::platform
