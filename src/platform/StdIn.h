#pragma once
// The whole standard input, when it is a file that can be measured.

#include "base/Bytes.h"

namespace dorvane::platform {

// Finds the size of standard input by seeking to its end, goes back to the start and
// reads that many bytes. A pipe or terminal (no seeking), an empty file or a read error
// gives the empty text.
Bytes ReadWholeStdIn();

}  // namespace dorvane::platform
