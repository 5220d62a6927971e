#pragma once
// TQVApplication offers the command-line parameters as an Array value. The parameters are
// not stored: every item and count is read from the process's parameters again.

#include <cstdint>
#include <memory>

#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVApplication {
 public:
  // Value point: an Array over the parameters after the program's name (index ignored).
  void Params(TData& reply, std::uint16_t index);

  std::unique_ptr<TArrayInterface> ParamsArray;  // made on the first read of Params
};

}  // namespace dorvane
