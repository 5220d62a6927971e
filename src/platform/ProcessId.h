#pragma once
// The number the system gives this process.

#include <cstdint>

namespace dorvane::platform {

std::uint64_t CurrentProcessId();

}  // namespace dorvane::platform
