#pragma once
// TQVHub: turns one call into several, in a fixed order: In fires Out0, Out1, ...
// each one's whole cascade finishing before the next begins.

#include <cstdint>
#include <vector>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVHub {
 public:
  // Points.
  void In(TData& value, std::uint16_t index);  // input points (any index): fires every output
  std::vector<TLink> Out;                      // Out[0] is Out0

  // Properties.
  std::uint8_t OutCount = 0;  // number of outputs fired; set through SetOutCount
  std::uint8_t InCount = 0;   // number of input points the scheme offers
  void SetOutCount(std::uint16_t count);
};

}  // namespace dorvane
