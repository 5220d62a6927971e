#include "platform/MessageBox.h"

#include <unistd.h>

#include "platform/ConsoleBox.h"

namespace dorvane::platform {

// A terminal on standard input means a person who can answer.
int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return ShowConsoleBox(text, caption, style, isatty(STDIN_FILENO) != 0);
}

}  // namespace dorvane::platform
