#pragma once
// TData: the value record that travels along every link, its kinds, conversions and chains.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "runtime/SharedText.h"

namespace dorvane {

enum TKind : std::uint8_t {
  kNull = 0,
  kInteger = 1,
  kString = 2,
  kReal = 7,
  kArray = 13,
  kBreak = 22,
};

// Bit 128 of Kind: the forward mark, set by a pass-through handler for the dispatcher.
constexpr std::uint8_t kForwardMark = 128;

// The names of the kind codes 0 to 22.
extern const std::array<std::string_view, 23> KindNames;

struct TArrayInterface;
struct TLink;

struct TData {
  std::uint8_t Kind = kNull;
  std::int32_t IntValue = 0;
  TArrayInterface* ArrayRef = nullptr;  // owned by the element that made it
  SharedText StrValue;                  // copies share the bytes
  double RealValue = 0.0;
  const TLink* ForwardLink = nullptr;  // the output link the dispatcher follows next
  // Further values of a chain. A plain copy of the head shares the records behind it;
  // the owner of the head releases them with FreeChain.
  std::shared_ptr<TData> Next;

  TData() = default;
  TData(const TData&) = default;
  TData(TData&&) noexcept = default;
  TData& operator=(const TData&) = default;
  TData& operator=(TData&&) noexcept = default;
  // Releases a chain it owns alone one record at a time, so that a long chain
  // cannot exhaust the stack through nested destructors.
  ~TData();
};

// Constructors: set Kind and the kind's field, clear ForwardLink and Next, keep the rest.
void MakeNull(TData& value);
void MakeInt(TData& value, std::int32_t number);
void MakeReal(TData& value, double number);
void MakeStr(TData& value, SharedText text);
void MakeArray(TData& value, TArrayInterface* array);

// destination := source cut out of its chain (no ForwardLink, no Next).
void CopySingle(TData& destination, const TData& source);

inline bool IsNull(const TData& value) { return value.Kind == kNull; }
inline bool IsStr(const TData& value) { return value.Kind == kString; }
inline std::uint8_t KindOf(const TData& value) { return value.Kind; }

// Conversions; each looks at the head of a chain only.
Bytes ToText(const TData& value);
// As ToText; a String's text is shared rather than copied.
SharedText ToSharedText(const TData& value);
std::int32_t ToInt(const TData& value);
std::int32_t ToIndex(const TData& value);
double ToReal(const TData& value);

// The text rules behind the conversions, shared with the text splitter.
std::int32_t TextToInt(std::string_view text);
double TextToReal(std::string_view text);
Bytes RealToText(double number);
std::int32_t RoundHalfEven(double number);

// Chains.
void AppendChain(TData& destination, const TData& source, TData*& last);
void CopyChain(TData& destination, const TData& source);
void FreeChain(TData& head);

// value := its next chain value, or NULL at the end of the chain.
void AdvanceChain(TData& value);

}  // namespace dorvane
