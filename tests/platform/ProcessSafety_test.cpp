// The process settings, checked in a child process so that the test runner keeps its own.

#ifndef _WIN32

#include "platform/ProcessSafety.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dorvane::platform {
namespace {

// Runs check in a forked child; the child's exit code names the first failed step (0: none).
int InChild(int (*check)()) {
  const pid_t child = fork();
  if (child == 0) _exit(check());
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(ProcessSafety, NoCoreFileAndNotDumpable) {
  const int failedStep = InChild([] {
    // Start from the loosest settings the test runner allows, so the check proves a change.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    ForbidMemoryDumps();
    if (getrlimit(RLIMIT_CORE, &core) != 0) return 1;
    if (core.rlim_cur != 0 || core.rlim_max != 0) return 2;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 3;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
}

// Without the setting, the write below ends the child by SIGPIPE (exit 113).
TEST(ProcessSafety, WriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  const int failedStep = InChild([] {
    signal(SIGPIPE, SIG_DFL);  // as a shell starts a program; a runner may ignore it
    IgnoreBrokenPipes();
    int ends[2];
    if (pipe(ends) != 0) return 1;
    close(ends[0]);
    if (write(ends[1], "x", 1) != -1 || errno != EPIPE) return 2;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
}

}  // namespace
}  // namespace dorvane::platform

#endif  // _WIN32
