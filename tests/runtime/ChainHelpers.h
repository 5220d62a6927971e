#pragma once
// Building and reading value chains in runtime tests.

#include <initializer_list>
#include <memory>
#include <vector>

#include "runtime/TData.h"

namespace dorvane::runtime_test {

// A chain of String values; the head owns the records behind it.
inline TData StrChain(std::initializer_list<Bytes> texts) {
  TData head;
  TData* last = &head;
  bool first = true;
  for (const Bytes& text : texts) {
    if (first) {
      MakeStr(head, text);
      first = false;
      continue;
    }
    last->Next = std::make_shared<TData>();
    last = last->Next.get();
    MakeStr(*last, text);
  }
  return head;
}

// The texts of a chain from its head along Next ("<NULL>" marks a NULL record).
inline std::vector<Bytes> ChainTexts(const TData& head) {
  std::vector<Bytes> texts;
  for (const TData* record = &head; record != nullptr; record = record->Next.get()) {
    texts.push_back(IsNull(*record) ? Bytes("<NULL>") : ToText(*record));
  }
  return texts;
}

// The records of a chain, to check which ones are shared and which are new.
inline std::vector<const TData*> ChainRecords(const TData& head) {
  std::vector<const TData*> records;
  for (const TData* record = &head; record != nullptr; record = record->Next.get()) {
    records.push_back(record);
  }
  return records;
}

}  // namespace dorvane::runtime_test
