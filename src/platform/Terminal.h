#pragma once
// Standard error as a terminal: whether a person watches it, and writing to it at once.

#include <string_view>

namespace dorvane::platform {

// Whether standard error is a terminal (a console window on Windows), where a line may
// be drawn and redrawn in place.
bool StandardErrorIsTerminal();

// Writes the bytes to standard error and flushes them.
void WriteStandardError(std::string_view text);

}  // namespace dorvane::platform
