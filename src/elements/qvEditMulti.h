#pragma once
// EditMulti: the inner face of a container. Each input of the container comes out of
// one OnIn output, and each value point of the container answers through one Value
// data point.

#include <cstdint>
#include <vector>

#include "runtime/Links.h"

namespace dorvane {

class TQVMultiElement;
class TClassMultiBase;

class TQVEditMulti {
 public:
  // Points.
  std::vector<TLink> OnIn;   // outputs: OnIn[i] fires when the container's In i is called
  std::vector<TLink> Value;  // data: Value[i] answers the container's Value i

  TQVMultiElement* Container = nullptr;  // the container this face belongs to
  TClassMultiBase* Scheme = nullptr;     // the sub-scheme that owns this face

  // Size the two families; a negative n counts as 0.
  void SetInCount(std::int32_t n);
  void SetValueCount(std::int32_t n);
};

}  // namespace dorvane
