#pragma once
// Link records, the two dispatch slots, and the fire, forward and read families
// through which elements exchange values.

#include <cstdint>
#include <string_view>

#include "runtime/TData.h"

namespace dorvane {

// The common form of input points and value points: target element, the value
// (delivered value or reply slot) and the link's point index.
using THandler = void (*)(void* target, TData& value, std::uint16_t index);

struct TLink {
  THandler Handler = nullptr;
  void* Target = nullptr;
  std::uint16_t PointIndex = 0;
};

// A link is connected when its handler address is 65536 or more.
bool IsConnected(const TLink& link);

TLink MakeLink(std::uint16_t index, THandler handler, void* target);

namespace detail {
template <class>
struct PointOwner;
template <class Element>
struct PointOwner<void (Element::*)(TData&, std::uint16_t)> {
  using Type = Element;
};
// Internal linkage on purpose: GCC gives this instantiation weak external linkage even
// when Point names a member of a type in an unnamed namespace, so two files with
// same-named local element types would share one handler.
template <auto Point>
static void CallPoint(void* target, TData& value, std::uint16_t index) {
  using Element = typename PointOwner<decltype(Point)>::Type;
  (static_cast<Element*>(target)->*Point)(value, index);
}
}  // namespace detail

// A link to an input point or value point of an element:
//   MakeLink<&TQVMemory::Store>(0, *JoinedText)
template <auto Point, class Element>
TLink MakeLink(std::uint16_t index, Element& target) {
  return MakeLink(index, &detail::CallPoint<Point>, &target);
}

// Dispatch. Until InstallDispatchers runs, both slots hold routines that do nothing.
void InstallDispatchers();
void DispatchFire(const TLink& link, TData& value);
void DispatchPull(const TLink& link, TData& value);
// Puts the do-nothing routines back; for tests that need the state before start.
void UninstallDispatchers();

// Firing an output point.
void Fire(const TLink& link, TData& value);
void FireCopy(const TLink& link, const TData& value);
void FireInt(const TLink& link, std::int32_t number);
void FireStr(const TLink& link, SharedText text);
void FireNull(const TLink& link);

// Passing on the value received: the dispatcher delivers it along link after the
// handler has returned (the forward mark).
void ForwardValue(TData& value, const TLink& link);
void ForwardNull(TData& value, const TLink& link);
void ForwardCopy(TData& value, const TLink& link, const TData& source);
void ForwardStr(TData& value, const TLink& link, SharedText text);

// Reading through a data point, with the fallbacks to the default and to the
// incoming chain (incoming advances when a value is taken from it).
Bytes ReadText(TData& incoming, const TLink& point, std::string_view defaultText);
// As ReadText; a String's text is shared rather than copied.
SharedText ReadSharedText(TData& incoming, const TLink& point, std::string_view defaultText);
std::int32_t ReadInt(TData& incoming, const TLink& point, std::int32_t defaultNumber);
void ReadData(TData& incoming, const TLink& point, const TData* defaultValue, TData& result);
void TakeNext(TData& incoming, TData& result);
TArrayInterface* ReadArray(const TLink& point);
void PullOrBreak(TData& value, const TLink& point);
std::int32_t PullInt(const TLink& point);

}  // namespace dorvane
