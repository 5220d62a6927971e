#include "platform/LocalTime.h"

#include <time.h>

namespace dorvane::platform {

namespace {

// Seconds east of UTC at that moment: the local fields read back as if they were UTC.
long OffsetSeconds(std::time_t when, const std::tm& local) {
  std::tm copy = local;
  return static_cast<long>(_mkgmtime(&copy) - when);
}

}  // namespace

LocalTime ToLocalTime(std::time_t when) {
  LocalTime local;
  if (localtime_s(&local.Fields, &when) != 0) {
    const std::time_t epoch = 0;
    gmtime_s(&local.Fields, &epoch);
    return local;
  }
  local.OffsetMinutes = OffsetSeconds(when, local.Fields) / 60;
  return local;
}

}  // namespace dorvane::platform
