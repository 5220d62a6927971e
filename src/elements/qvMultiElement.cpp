#include "elements/qvMultiElement.h"

#include "elements/qvEditMulti.h"
#include "runtime/StartupList.h"

namespace dorvane {

void TQVMultiElement::SetFactory(TMultiFactory factory) {
  Factory = factory;
  if (!Deferred) Build();
}

// A sub-scheme built after start-up gets its start-up entries run at once; one built
// before leaves them for the Console's start.
void TQVMultiElement::Build() {
  if (InnerScheme || Factory == nullptr) return;
  const bool startupWasDone = StartupDone();
  SetStartupDone(false);
  InnerScheme = Factory(*this, FactoryData, ParentScheme);
  Inner = InnerScheme ? InnerScheme->Face : nullptr;
  if (startupWasDone) RunStartupList();
}

// The value enters the sub-scheme as it arrived, chain included; forward marks set
// inside are resolved by this inner fire, so nothing is forwarded out of the container.
void TQVMultiElement::In(TData& value, std::uint16_t index) {
  Build();
  if (Inner == nullptr || index >= Inner->OnIn.size()) return;
  Fire(Inner->OnIn[index], value);
}

void TQVMultiElement::Value(TData& reply, std::uint16_t index) {
  Build();
  if (Inner == nullptr || index >= Inner->Value.size()) {
    reply.Kind = kBreak;
    return;
  }
  PullOrBreak(reply, Inner->Value[index]);
}

}  // namespace dorvane
