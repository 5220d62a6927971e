#pragma once
// Trim: removes one chosen character from both ends of a text and fires the result.

#include <cstdint>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVTrim {
 public:
  // Points.
  TLink Text;      // data: the text to trim
  TLink OnResult;  // output: fired with the result as a String
  void Trim(TData& value, std::uint16_t index);

  // Properties.
  Bytes Char;  // its first byte is removed; empty means a space

  // The last result.
  Bytes Result;
};

}  // namespace dorvane
