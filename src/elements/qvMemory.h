#pragma once
// TQVMemory: keeps one value. Store replaces it, the value point Value answers with it.

#include <cstdint>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVMemory {
 public:
  // Points.
  void Store(TData& value, std::uint16_t index);  // input: keeps Data's value, or the incoming one
  void Value(TData& reply, std::uint16_t index);  // value point: a copy of the stored value
  TLink OnValue;                                  // fired with the value just stored
  TLink Data;  // data point: optional source of the value to store

  // Properties.
  TData Default;  // initial value; set it through SetDefault
  void SetDefault(const TData& value);

  // The kept value: NULL until something is stored, never a chain.
  TData Stored;
};

}  // namespace dorvane
