#include "platform/ProcessSafety.h"

#include <signal.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace dorvane::platform {

// Both are best effort: a system that refuses them changes nothing about the mail.
void ForbidMemoryDumps() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // also closes ptrace and /proc/PID/mem to others
#endif
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace dorvane::platform
