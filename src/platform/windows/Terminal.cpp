#include "platform/Terminal.h"

#include <windows.h>

#include <cstdio>

namespace dorvane::platform {

// A console answers GetConsoleMode; a file, a pipe or NUL does not (the C runtime's
// isatty says yes to NUL, where a redrawn line would be noise).
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane::platform
