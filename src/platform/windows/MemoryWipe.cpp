// WipeBytes (base/SecretText.h) with the system's own wipe, which the compiler keeps.

#include <windows.h>

#include "base/SecretText.h"

namespace dorvane {

void WipeBytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}

}  // namespace dorvane
