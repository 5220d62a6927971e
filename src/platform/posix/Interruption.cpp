#include "platform/Interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace dorvane::platform {
namespace {

// Process-wide by nature: the events arrive for the whole process.
std::atomic<int> OpenScopes{0};
std::atomic<int> Signal{0};
// A pipe whose read end is in every poll of a wait, written once at the interruption.
std::atomic<int> WakeRead{-1};
std::atomic<int> WakeWrite{-1};

void MakeWakePipe() {
  if (WakeRead.load() >= 0) return;
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return;
  for (const int end : ends) {
    fcntl(end, F_SETFD, FD_CLOEXEC);
    fcntl(end, F_SETFL, O_NONBLOCK);
  }
  WakeWrite.store(ends[1]);
  WakeRead.store(ends[0]);
}

}  // namespace

InterruptibleScope::InterruptibleScope() {
  MakeWakePipe();
  OpenScopes.fetch_add(1);
}

InterruptibleScope::~InterruptibleScope() { OpenScopes.fetch_sub(1); }

int InterruptSignal() { return Signal.load(); }

bool TakeInterrupt(int signalNumber) {
  if (signalNumber != SIGINT && signalNumber != SIGTERM && signalNumber != SIGHUP) return false;
  if (OpenScopes.load() == 0) return false;
  int none = 0;
  if (!Signal.compare_exchange_strong(none, signalNumber)) return false;
  if (const int end = WakeWrite.load(); end >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(end, &byte, 1);
  }
  return true;
}

int InterruptDescriptor() { return WakeRead.load(); }

}  // namespace dorvane::platform
