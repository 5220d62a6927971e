#include "platform/posix/Sockets.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace dorvane::platform::posix {

int PollTimeoutUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

int WaitFor(int descriptor, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{descriptor, events, 0};
    const int ready = poll(&entry, 1, PollTimeoutUntil(deadline));
    if (ready > 0) {
      return entry.revents;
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
