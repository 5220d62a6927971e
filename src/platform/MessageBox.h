#pragma once
// A message box for a console program: the caption and text as one line, and an
// answer from the terminal only where a choice must be made and a person can make it.

#include <cstdint>
#include <string_view>

namespace dorvane::platform {

// Style parts, as the message element composes them.
enum : unsigned {
  kButtonsOk = 0,
  kButtonsOkCancel = 1,
  kButtonsAbortRetryIgnore = 2,
  kButtonsYesNoCancel = 3,
  kButtonsYesNo = 4,
  kButtonsRetryCancel = 5,
  kIconError = 16,
  kIconQuestion = 32,
  kIconWarning = 48,
  kIconInformation = 64,
  kDefaultButton2 = 256,
  kDefaultButton3 = 512,
};

// Results: the button chosen, or 0 when the box cannot be shown.
enum : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7
};

// Where a box appears where a system can show it either way (Windows): as a window or as
// the console line; automatic takes a window only on a desktop someone can see.
enum class BoxPlace : std::uint8_t { kAutomatic, kWindow, kConsole };

int ShowMessageBoxAt(std::string_view text, std::string_view caption, unsigned style,
                     BoxPlace place);

// The box at its automatic place.
int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style);

}  // namespace dorvane::platform
