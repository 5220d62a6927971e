/*
 * Gives gethostname's answer, or empty on failure; the buffer's last byte stays zero, ending a cut
 * name.
 */
#include "platform/HostName.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace dorvane::platform {

std::string HostName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return {};
  }
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace dorvane::platform
