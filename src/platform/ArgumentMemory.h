#pragma once
// The memory in which the system shows this process's command line to other users (ps,
// /proc/PID/cmdline). A secret typed on the command line is overwritten there once the
// program holds its own copy of the parameters.

#include <cstddef>
#include <cstdint>
#include <span>

namespace dorvane::platform {

// A stretch of bytes inside one parameter (1 is the first after the program's name).
struct ArgumentSpan {
  std::int32_t Param = 0;
  std::size_t Offset = 0;
  std::size_t Length = 0;

  bool operator==(const ArgumentSpan&) const = default;
};

// Overwrites each stretch of argv in place, keeping every length, so the rest of the line
// stays readable. Best effort: whoever looked before this call may have seen the secret.
// Stretches outside a parameter are cut to it.
void OverwriteArguments(int argc, char** argv, std::span<const ArgumentSpan> spans);

}  // namespace dorvane::platform
