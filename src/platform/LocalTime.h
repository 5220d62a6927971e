#pragma once
// The local calendar time of a moment, with the zone's offset from UTC at that moment.

#include <ctime>

namespace dorvane::platform {

struct LocalTime {
  std::tm Fields{};        // as the standard library's broken-down time
  long OffsetMinutes = 0;  // east of UTC is positive
};

// The moment in the system's local zone; the epoch in UTC when it cannot be converted.
LocalTime ToLocalTime(std::time_t when);

}  // namespace dorvane::platform
