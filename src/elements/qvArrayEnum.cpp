#include "elements/qvArrayEnum.h"

#include <cstdint>
#include <limits>

#include "runtime/ArrayInterface.h"

namespace dorvane {

TQVArrayEnum::TQVArrayEnum() { MakeInt(CurrentIndex, 0); }

void TQVArrayEnum::Enum(TData& value, std::uint16_t /*index*/) {
  Stopped = false;
  TArrayInterface* array = ReadArray(Array);
  if (array == nullptr) return;  // nothing to walk: not even OnEnd fires

  const std::int64_t step = Reverse ? -1 : 1;
  // The forward walk reads until a read fails; only the backward walk needs the count.
  std::int64_t position = Reverse ? std::int64_t{array->GetCount()} - 1 : 0;
  for (;;) {
    if (position < std::numeric_limits<std::int32_t>::min() ||
        position > std::numeric_limits<std::int32_t>::max()) {
      break;  // no array answers an index beyond 32 bits
    }
    MakeInt(CurrentIndex, static_cast<std::int32_t>(position));
    if (!array->GetItem(CurrentIndex, CurrentItem)) break;
    FireCopy(OnItem, CurrentItem);
    if (Stopped) break;
    position += step;
  }

  // Delivered by the dispatcher after this handler has returned.
  ForwardNull(value, Stopped && SignalBreak ? OnBreak : OnEnd);
}

void TQVArrayEnum::Stop(TData& /*value*/, std::uint16_t /*index*/) { Stopped = true; }

void TQVArrayEnum::Index(TData& reply, std::uint16_t /*index*/) { CopySingle(reply, CurrentIndex); }

}  // namespace dorvane
