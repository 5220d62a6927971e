#pragma once
// Small stand-in elements for tests: one that records what reaches an input point, and
// one whose value point answers a value chosen by the test.

#include <cstdint>
#include <functional>
#include <vector>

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

}  // namespace dorvane::testing
