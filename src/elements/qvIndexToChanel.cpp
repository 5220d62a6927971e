#include "elements/qvIndexToChanel.h"

#include <utility>

namespace dorvane {

void TQVIndexToChanel::SetCount(std::int32_t n) {
  Count = n < 0 ? 0 : n;
  Channel.resize(static_cast<std::size_t>(Count));
}

// With both data points unconnected an incoming chain gives the index first and the
// value second. The value is consumed even when the index selects no channel.
void TQVIndexToChanel::Route(TData& value, std::uint16_t) {
  const std::int32_t number = ReadInt(value, Index, 0);
  TData routed;
  ReadData(value, DataPoint, IsNull(Data) ? nullptr : &Data, routed);
  value = std::move(routed);
  if (number >= 0 && number < Count) ForwardValue(value, Channel[static_cast<std::size_t>(number)]);
}

}  // namespace dorvane
