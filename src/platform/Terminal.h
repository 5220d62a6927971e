#pragma once
// Standard error as a terminal: whether a person watches it, how wide it is, and writing
// to it at once.

#include <cstddef>
#include <string_view>

namespace dorvane::platform {

// Whether standard error is a terminal (a console window on Windows), where a line may
// be drawn and redrawn in place.
bool StandardErrorIsTerminal();

// The columns of the terminal on standard error as they are now (it may be resized at any
// time), or 0 when standard error is no terminal or its width cannot be had.
std::size_t StandardErrorColumns();

// Writes the bytes to standard error and flushes them.
void WriteStandardError(std::string_view text);

}  // namespace dorvane::platform
