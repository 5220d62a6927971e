#pragma once
// MultiElement: a container that lets a whole sub-scheme stand in a scheme as one
// element. Its inputs fire into the sub-scheme's face, its value points answer from it.

#include <cstdint>
#include <memory>

#include "elements/qvMultiBase.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVEditMulti;

class TQVMultiElement {
 public:
  explicit TQVMultiElement(void* factoryData = nullptr) : FactoryData(factoryData) {}
  // The sub-scheme keeps a reference to this container, so it is neither copied nor moved.
  TQVMultiElement(const TQVMultiElement&) = delete;
  TQVMultiElement& operator=(const TQVMultiElement&) = delete;

  // Points. The link's index selects In0, In1, ... and Value0, Value1, ...; an index the
  // face does not provide fires nothing (In) or answers Break (Value).
  void In(TData& value, std::uint16_t index);
  void Value(TData& reply, std::uint16_t index);

  // The inner scheme, once built, lives as long as the container.
  std::unique_ptr<TClassMultiBase> InnerScheme;
  TQVEditMulti* Inner = nullptr;  // the face of InnerScheme
  TMultiFactory Factory = nullptr;
  void* FactoryData = nullptr;
  bool Deferred = false;  // false: build when the factory is set; true: on first use
  void* ParentScheme = nullptr;

  void SetFactory(TMultiFactory factory);

 private:
  void Build();
};

}  // namespace dorvane
