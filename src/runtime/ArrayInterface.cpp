/*
 * Fills in a record of four callables, putting a do-nothing one where setItem or addItem is empty,
 * so a read-only array takes writes quietly.
 */
#include "runtime/ArrayInterface.h"

#include <utility>

namespace dorvane {

std::unique_ptr<TArrayInterface> MakeArrayInterface(
    std::function<void(const TData& index, const TData& item)> setItem,
    std::function<bool(const TData& index, TData& item)> getItem,
    std::function<std::int32_t()> getCount, std::function<void(const TData& item)> addItem) {
  auto array = std::make_unique<TArrayInterface>();
  array->SetItem = setItem ? std::move(setItem) : [](const TData&, const TData&) {};
  array->GetItem = std::move(getItem);
  array->GetCount = std::move(getCount);
  array->AddItem = addItem ? std::move(addItem) : [](const TData&) {};
  return array;
}

}  // namespace dorvane
