#pragma once
// Small stand-in elements for tests: one that records what reaches an input point, one
// whose value point answers a value chosen by the test, and one that offers a list of texts
// as an Array.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane::testing {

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

// Answers Array with an interface over Items (AddItem appends, SetItem does nothing) and
// counts how often the count is asked.
struct TTextArray {
  std::vector<Bytes> Items;
  int CountCalls = 0;
  std::unique_ptr<TArrayInterface> Interface;

  void SetItems(std::vector<Bytes> items) {
    Items = std::move(items);
    CountCalls = 0;
  }

  void Array(TData& reply, std::uint16_t) {
    if (!Interface) {
      Interface = MakeArrayInterface(
          {},
          [this](const TData& index, TData& item) {
            const std::int32_t i = ToIndex(index);
            if (i < 0 || i >= static_cast<std::int32_t>(Items.size())) return false;
            MakeStr(item, Items[static_cast<std::size_t>(i)]);
            return true;
          },
          [this] {
            ++CountCalls;
            return static_cast<std::int32_t>(Items.size());
          },
          [this](const TData& item) { Items.push_back(ToText(item)); });
    }
    MakeArray(reply, Interface.get());
  }
  TLink Link(std::uint16_t index = 0) { return MakeLink<&TTextArray::Array>(index, *this); }
};

}  // namespace dorvane::testing
