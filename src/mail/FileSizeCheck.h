#pragma once
// Whether the size a file reported when it was opened can stand for its content. The files
// that the system makes as they are read (those under /proc and /sys) report a size of 0
// and still give bytes: attached by their size, they would go out empty.

#include <string_view>

#include "platform/File.h"

namespace dorvane {

// Empty when the size can be trusted; otherwise why not, in plain words. A file of size 0
// is read for one byte to tell; a truly empty one is then at its end, as if read whole.
std::string_view FileSizeProblem(platform::File& file);

}  // namespace dorvane
