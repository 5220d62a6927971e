/*
 * Carries values between elements: fires and pulls go through two replaceable slots to routines
 * that call the link's handler with its target and point index. A handler passes its value on by
 * marking it with another link, which DispatchFire follows once the handler has returned. The
 * reading functions ask the connected point first, then use the default, then take the head of the
 * incoming chain.
 */
#include "runtime/Links.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "runtime/ArrayInterface.h"

namespace dorvane {
namespace {

using TDispatch = void (*)(const TLink& link, TData& value);

void DispatchNothing(const TLink&, TData&) {}

// The two process-wide dispatch slots. Atomic because the console control handler
// pulls from its own thread; they are written before that handler can act.
std::atomic<TDispatch> FireSlot{&DispatchNothing};
std::atomic<TDispatch> PullSlot{&DispatchNothing};

// When no handler runs, reply keeps what the caller put there.
void Pull(const TLink& point, TData& reply) {
  PullSlot.load(std::memory_order_acquire)(point, reply);
}

// Keeps the link's address, not a copy, so the link must live until the dispatcher follows it.
void MarkForward(TData& value, const TLink& link) {
  value.Kind = static_cast<std::uint8_t>(value.Kind | kForwardMark);
  value.ForwardLink = &link;
}

// Asks a connected data point; true when it answered with something other than Break.
bool PullAnswered(const TLink& point, TData& reply) {
  if (!IsConnected(point)) return false;
  Pull(point, reply);
  // A Null reply counts as an answer and keeps the default from being used.
  return reply.Kind != kBreak;
}

}  // namespace

bool IsConnected(const TLink& link) {
  return reinterpret_cast<std::uintptr_t>(link.Handler) >= 65536;
}

TLink MakeLink(std::uint16_t index, THandler handler, void* target) {
  return TLink{handler, target, index};
}

void InstallDispatchers() {
  FireSlot.store(&DispatchFire, std::memory_order_release);
  PullSlot.store(&DispatchPull, std::memory_order_release);
}

void UninstallDispatchers() {
  FireSlot.store(&DispatchNothing, std::memory_order_release);
  PullSlot.store(&DispatchNothing, std::memory_order_release);
}

// Delivers the value, then follows forward marks in a loop so that a chain of
// pass-through handlers never nests.
void DispatchFire(const TLink& link, TData& value) {
  const TLink* next = &link;
  while (next != nullptr && IsConnected(*next)) {
    next->Handler(next->Target, value, next->PointIndex);
    if ((value.Kind & kForwardMark) == 0) return;
    // Cleared before the next handler runs; left set, it would make a handler that forwards
    // nothing look as if it had, and the same link would be called again.
    value.Kind = static_cast<std::uint8_t>(value.Kind & ~kForwardMark);
    next = value.ForwardLink;
  }
}

void DispatchPull(const TLink& link, TData& value) {
  // One call only: forward marks are followed by DispatchFire alone.
  if (IsConnected(link)) link.Handler(link.Target, value, link.PointIndex);
}

void Fire(const TLink& link, TData& value) {
  FireSlot.load(std::memory_order_acquire)(link, value);
}

void FireCopy(const TLink& link, const TData& value) {
  // Handlers may change the value they receive, so they get a copy.
  TData copy = value;
  Fire(link, copy);
}

void FireInt(const TLink& link, std::int32_t number) {
  TData value;
  MakeInt(value, number);
  Fire(link, value);
}

void FireStr(const TLink& link, SharedText text) {
  TData value;
  MakeStr(value, std::move(text));
  Fire(link, value);
}

void FireNull(const TLink& link) {
  TData value;
  Fire(link, value);
}

void ForwardValue(TData& value, const TLink& link) { MarkForward(value, link); }

void ForwardNull(TData& value, const TLink& link) {
  value.Kind = kNull;
  // Marked last, since setting Kind would erase the mark.
  MarkForward(value, link);
}

void ForwardCopy(TData& value, const TLink& link, const TData& source) {
  if (&value != &source) value = source;
  MarkForward(value, link);
}

void ForwardStr(TData& value, const TLink& link, SharedText text) {
  value.Kind = kString;
  value.StrValue = std::move(text);
  // The text replaces the whole chain, not just its head.
  value.Next.reset();
  MarkForward(value, link);
}

Bytes ReadText(TData& incoming, const TLink& point, std::string_view defaultText) {
  return Bytes(ReadSharedText(incoming, point, defaultText).View());
}

SharedText ReadSharedText(TData& incoming, const TLink& point, std::string_view defaultText) {
  TData reply;
  if (PullAnswered(point, reply)) return ToSharedText(reply);
  // A default that is not empty wins over incoming, which then does not advance.
  if (!defaultText.empty() || IsNull(incoming)) return defaultText;
  // Read before the advance, which overwrites incoming.
  SharedText text = ToSharedText(incoming);
  AdvanceChain(incoming);
  return text;
}

std::int32_t ReadInt(TData& incoming, const TLink& point, std::int32_t defaultNumber) {
  TData reply;
  if (PullAnswered(point, reply)) return ToInt(reply);
  // A default of 0 counts as none: with 7 incoming, default 0 gives 7 and advances the chain,
  // while default 5 gives 5 and leaves it.
  if (defaultNumber != 0 || IsNull(incoming)) return defaultNumber;
  const std::int32_t number = ToInt(incoming);
  AdvanceChain(incoming);
  return number;
}

void ReadData(TData& incoming, const TLink& point, const TData* defaultValue, TData& result) {
  if (IsConnected(point)) {
    // Cleared first, so an old value in result cannot pass for the reply.
    MakeNull(result);
    Pull(point, result);
    if (result.Kind != kBreak) {
      result.Next.reset();
      return;
    }
  }
  const bool defaultGiven = defaultValue != nullptr && !IsNull(*defaultValue);
  if (defaultGiven) {
    result = *defaultValue;
    return;
  }
  if (IsNull(incoming)) {
    result = TData{};
    return;
  }
  TakeNext(incoming, result);
}

void TakeNext(TData& incoming, TData& result) {
  if (IsNull(incoming)) {
    result = TData{};
    return;
  }
  // Built aside, so result may be incoming itself. From the chain 1, 2, 3 the result is 1 alone,
  // and incoming becomes 2, 3.
  TData taken = incoming;
  taken.Next.reset();
  taken.ForwardLink = nullptr;
  AdvanceChain(incoming);
  result = std::move(taken);
}

// The pointer is borrowed; null means no connection or a reply of another kind.
TArrayInterface* ReadArray(const TLink& point) {
  if (!IsConnected(point)) return nullptr;
  TData reply;
  Pull(point, reply);
  return reply.Kind == kArray ? reply.ArrayRef : nullptr;
}

void PullOrBreak(TData& value, const TLink& point) {
  if (IsConnected(point)) {
    Pull(point, value);
  } else {
    // Break makes an asking ReadText or ReadInt fall back as if its point were unconnected.
    value.Kind = kBreak;
  }
}

std::int32_t PullInt(const TLink& point) {
  TData reply;
  Pull(point, reply);
  // A Break reply reads as 0 here; there is no default to fall back on.
  return ToInt(reply);
}

}  // namespace dorvane
