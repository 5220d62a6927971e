#include "elements/qvMT_Array.h"

namespace dorvane {

void TQVMT_Array::Load(TData& value, std::uint16_t /*index*/) {
  ForgetLastReached();
  FreeChain(Stored);
  CopyChain(Stored, value);
  Stored.ForwardLink = nullptr;
}

void TQVMT_Array::Array(TData& reply, std::uint16_t /*index*/) {
  if (!Interface) {
    Interface = MakeArrayInterface(
        [this](const TData& index, const TData& item) { SetItem(index, item); },
        [this](const TData& index, TData& item) { return GetItem(index, item); },
        [this] { return GetCount(); }, [this](const TData& item) { AddItem(item); });
  }
  MakeArray(reply, Interface.get());
}

std::int32_t TQVMT_Array::GetCount() const {
  std::int32_t count = 0;
  for (const TData* record = &Stored; record != nullptr && !IsNull(*record);
       record = record->Next.get()) {
    ++count;
  }
  return count;
}

// Position 0 is the first value whatever its kind (so an empty array answers NULL there);
// any later position must be reached through values that are not NULL.
TData* TQVMT_Array::FindRecord(std::int32_t position) {
  if (position < 0) return nullptr;
  TData* record = &Stored;
  std::int32_t at = 0;
  if (LastReached_ != nullptr && LastReachedPosition_ <= position) {
    record = LastReached_;
    at = LastReachedPosition_;
  }
  for (; at < position; ++at) {
    record = record->Next.get();
    if (record == nullptr || IsNull(*record)) return nullptr;
  }
  LastReached_ = record;
  LastReachedPosition_ = position;
  return record;
}

void TQVMT_Array::ForgetLastReached() {
  LastReached_ = nullptr;
  LastReachedPosition_ = 0;
}

bool TQVMT_Array::GetItem(const TData& index, TData& item) {
  const TData* record = FindRecord(ToIndex(index));
  if (record == nullptr) return false;
  CopySingle(item, *record);
  return true;
}

// The record takes the new value's kind and data and keeps its place in the chain, so
// the remembered record stays valid.
void TQVMT_Array::SetItem(const TData& index, const TData& item) {
  if (IsNull(item)) return;
  TData* record = FindRecord(ToIndex(index));
  if (record == nullptr) return;
  record->Kind = item.Kind;
  record->IntValue = item.IntValue;
  record->ArrayRef = item.ArrayRef;
  record->StrValue = item.StrValue;
  record->RealValue = item.RealValue;
}

void TQVMT_Array::AddItem(const TData& item) {
  ForgetLastReached();
  TData* last = nullptr;
  AppendChain(Stored, item, last);
  Stored.ForwardLink = nullptr;
}

}  // namespace dorvane
