#include "elements/qvMemory.h"

namespace dorvane {

void TQVMemory::SetDefault(const TData& value) {
  // Both keep a single value: a chain behind the given value belongs to its owner.
  CopySingle(Default, value);
  CopySingle(Stored, value);
}

void TQVMemory::Store(TData& value, std::uint16_t /*index*/) {
  TData taken;
  ReadData(value, Data, nullptr, taken);
  CopySingle(Stored, taken);
  // Delivered by the dispatcher after this handler has returned.
  ForwardCopy(value, OnValue, Stored);
}

void TQVMemory::Value(TData& reply, std::uint16_t /*index*/) { CopySingle(reply, Stored); }

}  // namespace dorvane
