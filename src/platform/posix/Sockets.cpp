/*
 * Turns a steady-clock deadline into poll calls that also watch for the user's stop. Each round
 * works out the time left again, so signals cannot stretch a wait.
 */
#include "platform/posix/Sockets.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/Interruption.h"

namespace dorvane::platform::posix {

int PollTimeoutUntil(Clock::time_point deadline) {
  // Rounded up: with 0.3 ms left poll gets 1, where 0 would spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

int WaitFor(int descriptor, short events, Clock::time_point deadline) {
  for (;;) {
    // The interruption's descriptor ends the wait as soon as the user stops the send.
    pollfd entries[2] = {{descriptor, events, 0}, {InterruptDescriptor(), POLLIN, 0}};
    const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
    const int ready = poll(entries, count, PollTimeoutUntil(deadline));
    // Tested before poll's result, so a stop wins over events that came with it.
    if (Interrupted()) {
      return -1;
    }
    if (ready > 0) {
      return entries[0].revents;
    }
    if (ready == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace dorvane::platform::posix
