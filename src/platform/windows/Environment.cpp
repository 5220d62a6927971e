#include "platform/Environment.h"

#include <windows.h>

#include <string>

#include "platform/windows/WideText.h"

namespace dorvane::platform {

// Through the wide API, so that a value in any script reaches the program as UTF-8.
std::optional<Bytes> ReadEnvironmentVariable(std::string_view name) {
  const std::wstring key = windows::WideFromUtf8(name);
  if (key.empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return Bytes();
    }
    if (length < value.size()) {
      value.resize(length);
      return Bytes(windows::Utf8FromWide(value));
    }
    value.assign(length, L'\0');  // length counts the terminating zero when too small
  }
}

}  // namespace dorvane::platform
