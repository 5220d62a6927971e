#include "platform/Interruption.h"

#include <atomic>
#include <csignal>

namespace dorvane::platform {
namespace {

// Process-wide by nature: the console's events arrive for the whole process. The waits
// look at the flag between short slices (see WaitFor in TcpConnection.cpp).
std::atomic<int> OpenScopes{0};
std::atomic<int> Signal{0};
constexpr int kHangUpSignal = 1;  // the console closing, as SIGHUP elsewhere

}  // namespace

InterruptibleScope::InterruptibleScope() { OpenScopes.fetch_add(1); }

InterruptibleScope::~InterruptibleScope() { OpenScopes.fetch_sub(1); }

int InterruptSignal() { return Signal.load(); }

bool TakeInterrupt(int signalNumber) {
  if (signalNumber != SIGINT && signalNumber != SIGTERM && signalNumber != kHangUpSignal)
    return false;
  if (OpenScopes.load() == 0) return false;
  int none = 0;
  return Signal.compare_exchange_strong(none, signalNumber);
}

int InterruptDescriptor() { return -1; }

}  // namespace dorvane::platform
