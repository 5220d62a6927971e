#pragma once
// The system's own words for an error or status code, as the socket errors and the TLS
// statuses show them.

#include <optional>
#include <string>

namespace dorvane::platform::windows {

// The system's message for code in UTF-8, without the line break, blanks and full stop it
// ends with; nothing when the system has no message for it.
std::optional<std::string> SystemMessageText(unsigned long code);

}  // namespace dorvane::platform::windows
