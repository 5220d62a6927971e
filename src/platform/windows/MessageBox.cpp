#include "platform/MessageBox.h"

#include <windows.h>

#include "platform/ConsoleBox.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {
namespace {

// A service or a scheduled task runs on a window station nobody sees: a box there would
// wait for an answer that never comes.
bool DesktopIsVisible() {
  const HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool IsConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

// The button pressed, or 0 when the box could not be made.
int ShowWindowBox(std::string_view text, std::string_view caption, unsigned style) {
  const std::wstring wideText = windows::WideFromUtf8(text);
  const std::wstring wideCaption = windows::WideFromUtf8(caption);
  const int result = MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style);
  return result > 0 ? result : 0;
}

int ShowOnConsole(std::string_view text, std::string_view caption, unsigned style) {
  // The texts are UTF-8; a console shows them as such only in that code page. A redirected
  // output gets the bytes unchanged either way.
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) SetConsoleOutputCP(CP_UTF8);
  return ShowConsoleBox(text, caption, style, IsConsole(STD_INPUT_HANDLE));
}

}  // namespace

// The place comes from DORVANE_BOX, which the settings read.
int ShowMessageBoxAt(std::string_view text, std::string_view caption, unsigned style,
                     BoxPlace place) {
  const bool tryWindow =
      place == BoxPlace::kWindow || (place == BoxPlace::kAutomatic && DesktopIsVisible());
  if (tryWindow) {
    const int result = ShowWindowBox(text, caption, style);
    if (result != 0) return result;
  }
  return ShowOnConsole(text, caption, style);
}

int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return ShowMessageBoxAt(text, caption, style, BoxPlace::kAutomatic);
}

}  // namespace dorvane::platform
