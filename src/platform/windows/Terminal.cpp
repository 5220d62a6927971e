#include "platform/Terminal.h"

#include <windows.h>

#include <cstdio>

#include "base/TerminalText.h"

namespace dorvane::platform {

// A console answers GetConsoleMode; a file, a pipe or NUL does not (the C runtime's
// isatty says yes to NUL, where a redrawn line would be noise).
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A console wraps its lines at the width of its screen buffer, which is the window's
// width unless the user made the buffer wider.
std::size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

// The console has no rule to ask for; the Unicode tables are what its fonts follow most.
std::size_t CharacterColumns(std::uint32_t codePoint) { return TableWidth(codePoint); }

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane::platform
