#include "platform/ProcessSafety.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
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

bool OpenClosedStandardStreams() {
  bool outputClosed = false;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != stream) close(opened);
    outputClosed = outputClosed || stream == STDOUT_FILENO;
  }
  return outputClosed;
}

}  // namespace dorvane::platform
