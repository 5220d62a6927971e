/*
 * Flushes stdout, then makes it binary so LF gains no CR.
 */
#include "platform/StdOut.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace dorvane::platform {

void KeepStandardOutputBytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace dorvane::platform
