#pragma once
// Standard input: the whole of it when it is a file that can be measured, or piece by
// piece from wherever it comes.

#include <chrono>
#include <cstddef>
#include <optional>

#include "base/Bytes.h"

namespace dorvane::platform {

// Finds the size of standard input by seeking to its end, goes back to the start and
// reads that many bytes. A pipe or terminal (no seeking), an empty file or a read error
// gives the empty text.
Bytes ReadWholeStdIn();

// Reads up to size bytes from standard input as they come, waiting for at least one: the
// count, 0 at its end (a closed pipe included), nothing on a read error or when the
// user stops the run (see Interruption.h) while it waits.
std::optional<std::size_t> ReadStdIn(char* buffer, std::size_t size);

// Whether a read of standard input gives bytes, or its end, at once, waiting up to wait
// for them to come.
bool StdInArrives(std::chrono::milliseconds wait);

}  // namespace dorvane::platform
