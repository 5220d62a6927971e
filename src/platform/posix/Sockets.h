#pragma once
// Bounded waits on one socket, shared by the TCP connection and the TLS stream.

#include <chrono>

namespace dorvane::platform::posix {

using Clock = std::chrono::steady_clock;

// Time left until deadline as a poll timeout: 0 once past, never above INT_MAX.
int PollTimeoutUntil(Clock::time_point deadline);

// Waits for events (POLLIN, POLLOUT) on one descriptor until deadline; retries when a
// signal interrupts. Gives the events seen, 0 when the time ran out, -1 on error or once
// the user has interrupted the send (see Interruption.h).
int WaitFor(int descriptor, short events, Clock::time_point deadline);

}  // namespace dorvane::platform::posix
