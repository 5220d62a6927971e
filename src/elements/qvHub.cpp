#include "elements/qvHub.h"

#include <algorithm>
#include <cstddef>

namespace dorvane {

// Sizes Out to count (new outputs unconnected); the count itself is kept in 8 bits.
void TQVHub::SetOutCount(std::uint16_t count) {
  Out.resize(count);
  OutCount = static_cast<std::uint8_t>(count);
}

void TQVHub::In(TData& value, std::uint16_t /*index*/) {
  // Each output gets its own copy, so what one receiver consumes the next still sees.
  const std::size_t count = std::min<std::size_t>(OutCount, Out.size());
  for (std::size_t i = 0; i < count; ++i) FireCopy(Out[i], value);
}

}  // namespace dorvane
