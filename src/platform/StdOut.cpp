/*
 * Bytes go through stdio's buffer; the sticky ferror flag lets a flush report an earlier write's
 * failure.
 */
#include "platform/StdOut.h"

#include <cstdio>

namespace dorvane::platform {

bool WriteStandardOutput(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool FlushStandardOutput() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace dorvane::platform
