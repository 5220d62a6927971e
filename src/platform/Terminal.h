#pragma once
// Standard error as a terminal: whether a person watches it, how wide it is, how many
// columns it gives a character, and writing to it at once.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorvane::platform {

// Whether standard error is a terminal (a console window on Windows), where a line may
// be drawn and redrawn in place.
bool StandardErrorIsTerminal();

// The columns of the terminal on standard error as they are now (it may be resized at any
// time), or 0 when standard error is no terminal or its width cannot be had.
std::size_t StandardErrorColumns();

// The columns the terminal gives one character (a code point), by the system's own rule
// where it has one (wcwidth in a UTF-8 locale), else by the Unicode tables (TableWidth).
std::size_t CharacterColumns(std::uint32_t codePoint);

// Writes the bytes to standard error and flushes them.
void WriteStandardError(std::string_view text);

}  // namespace dorvane::platform
