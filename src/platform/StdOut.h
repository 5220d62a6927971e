#pragma once
// Standard output as a stream of bytes, for a message that must arrive with its CR LF line
// ends as they are.

#include <string_view>

namespace dorvane::platform {

// Stops the C runtime from turning LF into CR LF on standard output (Windows); nothing to
// do elsewhere. Called before the first byte is written.
void KeepStandardOutputBytes();

// Writes the bytes to standard output; false when they could not all be written (a pipe
// closed by its reader, a full disk).
bool WriteStandardOutput(std::string_view bytes);

// Hands what is buffered to the system; false when that failed or an earlier write did.
bool FlushStandardOutput();

}  // namespace dorvane::platform
