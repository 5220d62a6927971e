#pragma once
// IndexToChanel: sends a value out on the one of its Channel outputs that an index selects.

#include <cstdint>
#include <vector>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVIndexToChanel {
 public:
  // Points.
  TLink DataPoint;             // data: the value to send
  TLink Index;                 // data: the number of the channel
  std::vector<TLink> Channel;  // outputs Channel0 ... Channel(Count - 1)
  // Input: reads the index, then the value, and passes the value on along the channel.
  void Route(TData& value, std::uint16_t index);

  // Properties.
  std::int32_t Count = 0;
  TData Data;  // sent when DataPoint gives nothing; NULL means "take the incoming value"

  // Sizes Channel to n outputs, keeping the links already made; a negative n counts as 0.
  void SetCount(std::int32_t n);
};

}  // namespace dorvane
