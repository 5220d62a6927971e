#pragma once
// Building values and chains for tests, and reading chains back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/TData.h"

namespace dorvane::testing {

inline TData Str(Bytes text) {
  TData value;
  MakeStr(value, std::move(text));
  return value;
}

inline TData Int(std::int32_t number) {
  TData value;
  MakeInt(value, number);
  return value;
}

inline TData Real(double number) {
  TData value;
  MakeReal(value, number);
  return value;
}

inline TData Null() { return TData{}; }

inline TData Break() {
  TData value;
  value.Kind = kBreak;
  return value;
}

// A chain of single copies of the given values, first value at the head; a NULL value
// may stand inside it. No values give a NULL head.
inline TData Chain(const std::vector<TData>& values) {
  TData head;
  TData* last = nullptr;
  for (const TData& value : values) {
    TData* record = &head;
    if (last != nullptr) {
      last->Next = std::make_shared<TData>();
      record = last->Next.get();
    }
    CopySingle(*record, value);
    last = record;
  }
  return head;
}

// A chain of String values, as the text splitter fires it. No texts give a NULL head.
inline TData StrChain(const std::vector<Bytes>& texts) {
  std::vector<TData> values;
  values.reserve(texts.size());
  for (const Bytes& text : texts) values.push_back(Str(text));
  return Chain(values);
}

// The records of a chain from its head along Next, to check which ones are shared.
inline std::vector<const TData*> ChainRecords(const TData& head) {
  std::vector<const TData*> records;
  for (const TData* record = &head; record != nullptr; record = record->Next.get()) {
    records.push_back(record);
  }
  return records;
}

inline std::size_t ChainLength(const TData& head) { return ChainRecords(head).size(); }

// The texts of a chain from its head along Next ("<NULL>" marks a NULL record).
inline std::vector<Bytes> ChainTexts(const TData& head) {
  std::vector<Bytes> texts;
  for (const TData* record : ChainRecords(head)) {
    texts.push_back(IsNull(*record) ? Bytes("<NULL>") : ToText(*record));
  }
  return texts;
}

}  // namespace dorvane::testing
