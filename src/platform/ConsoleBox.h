#pragma once
// A message box written as one console line, "caption: text", for systems and sessions
// without a desktop to show a window on.

#include <string_view>

namespace dorvane::platform {

// Writes the line (errors, questions and warnings to standard error, the rest to
// standard output). With more than one button and a person at the keyboard it asks on
// the console; otherwise it answers with the default button at once, so a script never
// waits on a box.
int ShowConsoleBox(std::string_view text, std::string_view caption, unsigned style,
                   bool personAtKeyboard);

}  // namespace dorvane::platform
