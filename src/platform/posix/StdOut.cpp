#include "platform/StdOut.h"

namespace dorvane::platform {

void KeepStandardOutputBytes() {}  // POSIX streams pass bytes as they are

}  // namespace dorvane::platform
