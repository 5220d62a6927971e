#pragma once
// Standard input: the whole of it when it is a file that can be measured, or piece by
// piece from wherever it comes.

#include <cstddef>
#include <optional>

#include "base/Bytes.h"

namespace dorvane::platform {

// Finds the size of standard input by seeking to its end, goes back to the start and
// reads that many bytes. A pipe or terminal (no seeking), an empty file or a read error
// gives the empty text.
Bytes ReadWholeStdIn();

// Reads up to size bytes from standard input as they come, waiting for at least one: the
// count, 0 at its end (a closed pipe included), nothing on a read error.
std::optional<std::size_t> ReadStdIn(char* buffer, std::size_t size);

}  // namespace dorvane::platform
