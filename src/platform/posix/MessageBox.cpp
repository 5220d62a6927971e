#include "platform/MessageBox.h"

#include <unistd.h>

#include "platform/ConsoleBox.h"

namespace dorvane::platform {

// A terminal on standard input means a person who can answer. Every box is a console one.
int ShowMessageBoxAt(std::string_view text, std::string_view caption, unsigned style,
                     BoxPlace /*place*/) {
  return ShowConsoleBox(text, caption, style, isatty(STDIN_FILENO) != 0);
}

int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return ShowMessageBoxAt(text, caption, style, BoxPlace::kAutomatic);
}

}  // namespace dorvane::platform
