/*
 * Splits a time into local calendar fields and an offset from UTC in minutes.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace dorvane::platform {

LocalTime ToLocalTime(std::time_t when) {
  LocalTime local;
  if (::localtime_r(&when, &local.Fields) == nullptr) {
    const std::time_t epoch = 0;
    ::gmtime_r(&epoch, &local.Fields);
    return local;
  }
  // tm_gmtoff counts seconds east of UTC: 19800 gives 330.
  local.OffsetMinutes = local.Fields.tm_gmtoff / 60;
  return local;
}

}  // namespace dorvane::platform
