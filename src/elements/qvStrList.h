#pragma once
// StrList: an ordered list of byte strings, filled by Add and offered to other
// elements as an Array value.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVStrList {
 public:
  TQVStrList() = default;
  // The array interface works on this very object, so it is neither copied nor moved.
  TQVStrList(const TQVStrList&) = delete;
  TQVStrList& operator=(const TQVStrList&) = delete;

  // Points.
  TLink Str;    // data: the text to add
  TLink OnAdd;  // output: fired with NULL after each Add
  // Input: appends the text as the new last item.
  void Add(TData& value, std::uint16_t index);
  // Value point: the list as an Array value.
  void Array(TData& reply, std::uint16_t index);

  // Items are whole byte strings: a zero byte inside one is kept like any other byte.
  std::vector<Bytes> Items;
  // Made on the first read of Array and reused for every later one.
  std::unique_ptr<TArrayInterface> ArrayInterface;

  // Replaces the list by the lines of text. A line ends at CR, or CR LF; a lone LF is
  // an ordinary byte; a line end at the very end adds no empty item.
  void SetStrings(std::string_view text);
};

}  // namespace dorvane
