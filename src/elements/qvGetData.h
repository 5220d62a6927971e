#pragma once
// TQVGetData: lets several readers share one source. Every value point answers by
// pulling the single data point Data.

#include <cstdint>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVGetData {
 public:
  // Points.
  void Value(TData& reply, std::uint16_t index);  // value points Value0, Value1, ... (any index)
  TLink Data;                                     // data point: the shared source

  // Properties.
  std::int32_t Count = 0;  // number of value points the scheme offers
};

}  // namespace dorvane
