#pragma once
// The array interface behind every Array value: four operations over an element's data.
// It does not own the items; the element that made it owns it.

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/TData.h"

namespace dorvane {

struct TArrayInterface {
  std::function<void(const TData& index, const TData& item)> SetItem;
  std::function<bool(const TData& index, TData& item)> GetItem;
  std::function<std::int32_t()> GetCount;
  std::function<void(const TData& item)> AddItem;
};

// getItem and getCount must be given; an empty setItem or addItem does nothing.
std::unique_ptr<TArrayInterface> MakeArrayInterface(
    std::function<void(const TData& index, const TData& item)> setItem,
    std::function<bool(const TData& index, TData& item)> getItem,
    std::function<std::int32_t()> getCount, std::function<void(const TData& item)> addItem);

}  // namespace dorvane
