#pragma once
// The name of this computer, as the system knows it.

#include <string>

namespace dorvane::platform {

// The host name; empty when the system cannot give one.
std::string HostName();

}  // namespace dorvane::platform
