#pragma once
// The order and the timing of the connection attempts to the endpoints of one host:
// families interleaved, a new attempt every 250 ms while earlier ones are still pending,
// all within one deadline, the first to connect wins. Written once; each system gives
// only the calls on its own sockets.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Endpoint.h"

namespace dorvane::platform {

// How long an attempt has to itself before the next one starts beside it.
inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The endpoints with their families taking turns, the family of the first endpoint first;
// within a family the given order stays. A host whose IPv6 path is broken then costs one
// attempt delay, not one time limit per IPv6 address.
std::vector<Endpoint> InterleaveFamilies(const std::vector<Endpoint>& endpoints);

// When each of count attempts starts: the first at once, each further one when the delay
// since the latest start has passed, or at once for each attempt that failed. Nothing
// starts at or after the deadline.
class AttemptSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  AttemptSchedule(std::size_t count, Clock::time_point deadline,
                  Clock::duration delay = kAttemptDelay);

  // The index of the attempt to start at now, if one is due; it counts as running.
  std::optional<std::size_t> NextDue(Clock::time_point now);

  // A running attempt failed: the next one is due at once.
  void AttemptFailed();

  // Until when the running attempts may be awaited before NextDue is asked again; meant
  // for after NextDue has given every attempt due.
  Clock::time_point WakeUp() const;

  // No attempt can succeed any more: the deadline has passed, or every attempt has failed.
  bool Over(Clock::time_point now) const;

 private:
  std::size_t Count_;
  std::size_t Started_ = 0;
  std::size_t Running_ = 0;
  std::size_t OwedToFailures_ = 0;  // starts due at once, one per failed attempt
  Clock::time_point Deadline_;
  Clock::duration Delay_;
  Clock::time_point LatestStart_{};
};

// Races the endpoints in the order given by the rules of AttemptSchedule: gives the
// winner's socket, or -1 and in failure why the race was lost. Returning closes every
// attempt still pending. tried, when given, gets one line per finished attempt in the
// order they finished: "192.0.2.1:25: connection refused", "[2001:db8::1]:25: connected".
int RaceConnectAttempts(const std::vector<Endpoint>& endpoints,
                        AttemptSchedule::Clock::time_point deadline, std::string& failure,
                        std::vector<std::string>* tried = nullptr);

// "192.0.2.1:25" or "[2001:db8::1]:25".
std::string EndpointText(const Endpoint& endpoint);

}  // namespace dorvane::platform
