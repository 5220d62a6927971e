/*
 * Widens the Win32 process id, a DWORD, to 64 bits.
 */
#include "platform/ProcessId.h"

#include <windows.h>

namespace dorvane::platform {

std::uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace dorvane::platform
