// WipeBytes (base/SecretText.h) with the C library's own wipe, which the compiler keeps.

#include <string.h>

#include "base/SecretText.h"

namespace dorvane {

void WipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

}  // namespace dorvane
