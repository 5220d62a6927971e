#pragma once
// Small stand-in elements for element tests: one that records what reaches an input
// point, and one whose value point answers a value chosen by the test.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane::testing_probes {

// Records a copy of every value delivered to Take (chain included) and the index.
struct TRecorder {
  struct TDelivery {
    TData Value;
    std::uint16_t Index;
  };
  std::vector<TDelivery> Received;
  std::function<void(TData&)> OnTake;  // optional extra action, run after recording

  void Take(TData& value, std::uint16_t index) {
    Received.push_back({value, index});
    if (OnTake) OnTake(value);
  }
  TLink Link(std::uint16_t index = 0) { return MakeLink<&TRecorder::Take>(index, *this); }
};

// Answers every pull of Give with Answer and counts the pulls.
struct TSource {
  TData Answer;
  int Pulls = 0;

  void Give(TData& reply, std::uint16_t) {
    ++Pulls;
    reply = Answer;
  }
  TLink Link(std::uint16_t index = 0) { return MakeLink<&TSource::Give>(index, *this); }
};

inline TData Str(std::string text) {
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

// A chain of the given values, first value at the head.
inline TData Chain(std::vector<TData> values) {
  std::shared_ptr<TData> rest;
  for (std::size_t i = values.size(); i-- > 1;) {
    auto record = std::make_shared<TData>(std::move(values[i]));
    record->Next = rest;
    rest = record;
  }
  TData head = values.empty() ? TData{} : std::move(values[0]);
  head.Next = rest;
  return head;
}

// The texts of a chain, head first.
inline std::vector<std::string> Texts(const TData& value) {
  std::vector<std::string> texts;
  for (const TData* record = &value; record != nullptr; record = record->Next.get()) {
    texts.push_back(ToText(*record));
  }
  return texts;
}

}  // namespace dorvane::testing_probes
