#include "platform/HostName.h"

#include <windows.h>

#include "platform/windows/WideText.h"

namespace dorvane::platform {

// The DNS host name (not the NetBIOS name), which is what a server expects after EHLO.
std::string HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return windows::Utf8FromWide(name);
}

}  // namespace dorvane::platform
