#pragma once
// Comparison of two values by one of six operators; the right-hand value is
// converted to the kind of the left-hand one before comparing.

#include <cstdint>

#include "runtime/TData.h"

namespace dorvane {

// Operator codes.
enum TCompareOperator : std::uint8_t {
  Equal = 0,
  Less = 1,
  Greater = 2,
  LessOrEqual = 3,
  GreaterOrEqual = 4,
  NotEqual = 5,
};

// By the kind of a: NULL matches only a NULL b, whatever the operator; Integer and Real
// compare numbers; String compares bytes for Equal and NotEqual (case matters) and
// orders with CompareNoCase. Any other kind of a, or an unknown operator, gives false.
bool CompareValues(const TData& a, const TData& b, std::uint8_t op);

}  // namespace dorvane
