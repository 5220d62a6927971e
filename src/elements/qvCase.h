#pragma once
// Case: compares the value it receives with its Value and fires OnTrue on a match,
// OnNext with the value as it arrived otherwise.

#include <cstdint>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVCase {
 public:
  // Points.
  TLink OnTrue;  // fired with MatchData on a match
  TLink OnNext;  // fired with the incoming value, chain included, otherwise
  void Test(TData& value, std::uint16_t index);

  // Properties.
  TData MatchData;
  TData Value;
};

}  // namespace dorvane
