/*
 * Gives the process number of POSIX, widened to an unsigned 64-bit value.
 */
#include "platform/ProcessId.h"

#include <unistd.h>

namespace dorvane::platform {

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace dorvane::platform
