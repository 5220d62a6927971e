#pragma once
// Base of every sub-scheme that a container builds, and the form of the factory that
// builds one.

#include <memory>

namespace dorvane {

class TQVMultiElement;
class TQVEditMulti;

class TClassMultiBase {
 public:
  TClassMultiBase(TQVMultiElement& container, void* factoryData, void* parentScheme)
      : Container(container), FactoryData(factoryData), ParentScheme(parentScheme) {}
  virtual ~TClassMultiBase() = default;
  TClassMultiBase(const TClassMultiBase&) = delete;
  TClassMultiBase& operator=(const TClassMultiBase&) = delete;

  // The inner face the container talks to; the derived sub-scheme owns it as one of
  // its members.
  TQVEditMulti* Face = nullptr;
  TQVMultiElement& Container;
  void* FactoryData;
  void* ParentScheme;
};

// Builds one sub-scheme for a container; the sub-scheme sets its Face before returning.
using TMultiFactory = std::unique_ptr<TClassMultiBase> (*)(TQVMultiElement& container,
                                                           void* factoryData, void* parentScheme);

}  // namespace dorvane
