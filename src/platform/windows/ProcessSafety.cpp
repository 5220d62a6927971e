#include "platform/ProcessSafety.h"

#include <windows.h>

namespace dorvane::platform {

// A crash shows no dialog and asks nobody to send a report with the process's memory.
// The error reporting service may still write a local dump when the machine's policy
// says so: refusing that means a registry entry for the user, which a program that sends
// one mail should not leave behind.
void ForbidMemoryDumps() {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

// Nothing to do: Windows has no broken-pipe signal; such a write fails with an error.
void IgnoreBrokenPipes() {}

// Sockets and files never take the number of a standard handle here; a missing standard
// output shows when it is written.
bool OpenClosedStandardStreams() { return false; }

}  // namespace dorvane::platform
