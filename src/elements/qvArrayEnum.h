#pragma once
// TQVArrayEnum: walks an Array value item by item, firing OnItem for each item and
// then OnEnd (or OnBreak after a stopped walk when SignalBreak is set).

#include <cstdint>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVArrayEnum {
 public:
  TQVArrayEnum();

  // Points.
  void Enum(TData& value, std::uint16_t index);   // input: runs one walk
  void Stop(TData& value, std::uint16_t index);   // input: ends the walk after the current item
  void Index(TData& reply, std::uint16_t index);  // value point: the index of the item at hand
  TLink Array;                                    // data point: the array to walk
  TLink OnItem;                                   // fired once per item with a copy of it
  TLink OnEnd;                                    // fired with NULL when the walk ends
  TLink OnBreak;  // fired with NULL instead of OnEnd after a stopped walk, if SignalBreak

  // Properties.
  bool Reverse = false;      // walk from the last item down to the first
  bool SignalBreak = false;  // report a stopped walk on OnBreak

  // State kept between walks: the last index tried (always an Integer) and the last item read.
  bool Stopped = false;
  TData CurrentItem;
  TData CurrentIndex;
};

}  // namespace dorvane
