#pragma once
// The process environment.

#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane::platform {

// The value of an environment variable; none when it is not set.
std::optional<Bytes> ReadEnvironmentVariable(std::string_view name);

}  // namespace dorvane::platform
