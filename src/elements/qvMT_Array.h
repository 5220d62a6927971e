#pragma once
// TQVMT_Array: keeps a copy of a value chain and offers it as an Array value.

#include <cstdint>
#include <memory>

#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVMT_Array {
 public:
  // Points.
  void Load(TData& value, std::uint16_t index);   // input: keeps a copy of the incoming chain
  void Array(TData& reply, std::uint16_t index);  // value point: an Array over the kept chain

  // The kept chain: its first value (NULL while nothing is kept) and the records behind it.
  TData Stored;
  // Made on the first read of Array and reused; it lives as long as the element.
  std::unique_ptr<TArrayInterface> Interface;

  // The array operations over the kept chain.
  std::int32_t GetCount() const;
  bool GetItem(const TData& index, TData& item);
  void SetItem(const TData& index, const TData& item);
  void AddItem(const TData& item);

 private:
  // The record at a position, or nullptr when a read there fails.
  TData* FindRecord(std::int32_t position);
  void ForgetLastReached();

  // The last record reached and its position, so that a forward walk costs one step per
  // item. The pointer does not own the record; it is forgotten whenever the chain's
  // records may change (Load, AddItem).
  TData* LastReached_ = nullptr;
  std::int32_t LastReachedPosition_ = 0;
};

}  // namespace dorvane
