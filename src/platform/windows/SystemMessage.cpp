/*
 * Has Windows format a code's message, copies it, trims its end and converts it to UTF-8.
 */
#include "platform/windows/SystemMessage.h"

#include <windows.h>

#include "platform/windows/WideText.h"

namespace dorvane::platform::windows {

std::optional<std::string> SystemMessageText(unsigned long code) {
  wchar_t* text = nullptr;
  // ALLOCATE_BUFFER makes the call store its own buffer's address in text, which LocalFree must
  // release; IGNORE_INSERTS leaves %1 as it stands, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    LocalFree(text);
    return std::nullopt;
  }
  std::wstring words(text, length);
  LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  return Utf8FromWide(words);
}

}  // namespace dorvane::platform::windows
