#include "platform/LibraryVersions.h"

#include <windows.h>

#include <string>

namespace dorvane::platform {

namespace {

// The system's own version: GetVersionEx is told a lower one unless the program carries a
// manifest, so the version is asked of ntdll, which always tells the truth.
std::string WindowsVersion() {
  using GetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (found == nullptr ||
      reinterpret_cast<GetVersionCall>(reinterpret_cast<void*>(found))(&info) != 0) {
    return "unknown";
  }
  return std::to_string(info.dwMajorVersion) + '.' + std::to_string(info.dwMinorVersion) + '.' +
         std::to_string(info.dwBuildNumber);
}

}  // namespace

std::vector<LibraryVersion> LinkedLibraryVersions() {
  const std::string windows = WindowsVersion();
  std::vector<LibraryVersion> libraries;
  libraries.push_back({"Windows", windows});
#if defined(__MINGW64_VERSION_STR)
  // The C and C++ runtimes are linked into the program, so their versions are fixed.
  libraries.push_back({"mingw-w64", "runtime " __MINGW64_VERSION_STR});
#endif
#if defined(_GLIBCXX_RELEASE)
  libraries.push_back({"libstdc++", "built with GCC " + std::to_string(_GLIBCXX_RELEASE)});
#endif
  // TLS is the system's own, updated with Windows.
  libraries.push_back({"Schannel", "of Windows " + windows});
  return libraries;
}

}  // namespace dorvane::platform
