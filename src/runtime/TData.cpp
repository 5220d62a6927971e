#include "runtime/TData.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "runtime/TextHelpers.h"

namespace dorvane {

const std::array<std::string_view, 23> KindNames = {
    "NULL",   "Integer", "String", "Data",   "Combo",  "StrList", "Icon",    "Real",
    "Color",  "Script",  "Stream", "Bitmap", "Wave",   "Array",   "ComboEx", "Font",
    "Matrix", "Jpeg",    "Menu",   "Code",   "Object", "Type",    "Break"};

TData::~TData() {
  // Unlink records this value alone holds, iteratively.
  std::shared_ptr<TData> record = std::move(Next);
  while (record && record.use_count() == 1) {
    std::shared_ptr<TData> after = std::move(record->Next);
    record = std::move(after);
  }
}

namespace {

void ClearLinks(TData& value) {
  value.ForwardLink = nullptr;
  value.Next.reset();
}

// Real to text, in 80-bit extended precision; nearbyintl rounds halves to even in
// the default rounding mode.
Bytes ExtendedToText(long double x) {
  int e = 15;
  bool scaledUp = false;
  while (x < 5e12L) {
    x *= 10;
    --e;
    scaledUp = true;
  }
  if (!scaledUp) {
    while (x >= 1e13L) {
      x /= 10;
      ++e;
    }
  }
  long double m = std::nearbyintl(x);
  while (m < 1e14L) {
    x *= 10;
    --e;
    m = std::nearbyintl(x);
  }
  const Bytes digits = std::to_string(static_cast<std::uint64_t>(m));  // 15 digits
  if (e >= 15) return digits + Bytes(static_cast<std::size_t>(e - 15), '0');
  Bytes text;
  if (e >= 1) {
    text = digits.substr(0, static_cast<std::size_t>(e)) + "." +
           digits.substr(static_cast<std::size_t>(e));
  } else {
    text = "0." + Bytes(static_cast<std::size_t>(-e), '0') + digits;
  }
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// number x 10^exponent; the power is taken in extended precision so that it neither
// overflows nor vanishes on its own, and 0 or infinity stay as they are (never NaN).
double ScaleByPowerOfTen(double number, std::int32_t exponent) {
  if (number == 0 || std::isinf(number)) return number;
  return static_cast<double>(static_cast<long double>(number) * std::pow(10.0L, exponent));
}

}  // namespace

void MakeNull(TData& value) {
  value.Kind = kNull;
  ClearLinks(value);
}

void MakeInt(TData& value, std::int32_t number) {
  value.Kind = kInteger;
  value.IntValue = number;
  ClearLinks(value);
}

void MakeReal(TData& value, double number) {
  value.Kind = kReal;
  value.RealValue = number;
  ClearLinks(value);
}

void MakeStr(TData& value, SharedText text) {
  value.Kind = kString;
  value.StrValue = std::move(text);
  ClearLinks(value);
}

void MakeArray(TData& value, TArrayInterface* array) {
  value.Kind = kArray;
  value.ArrayRef = array;
  ClearLinks(value);
}

void CopySingle(TData& destination, const TData& source) {
  if (&destination != &source) {
    destination.Kind = source.Kind;
    destination.IntValue = source.IntValue;
    destination.ArrayRef = source.ArrayRef;
    destination.StrValue = source.StrValue;
    destination.RealValue = source.RealValue;
  }
  ClearLinks(destination);
}

Bytes RealToText(double number) {
  if (number == 0) return "0";
  // Texts beyond the double range scan to infinity; the digit loops below would never end on it.
  if (std::isnan(number)) return "NAN";
  if (std::isinf(number)) return number < 0 ? "-INF" : "INF";
  const bool negative = number < 0;
  const Bytes text = ExtendedToText(std::fabs(static_cast<long double>(number)));
  return negative ? "-" + text : text;
}

Bytes ToText(const TData& value) {
  switch (value.Kind) {
    case kInteger:
      return std::to_string(value.IntValue);
    case kString:
      return Bytes(value.StrValue.View());
    case kReal:
      return RealToText(value.RealValue);
    default:
      return {};
  }
}

SharedText ToSharedText(const TData& value) {
  if (value.Kind == kString) return value.StrValue;
  return ToText(value);
}

std::int32_t TextToInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  std::uint32_t number = 0;  // wraps modulo 2^32
  for (; i < text.size() && IsDecimalDigit(text[i]); ++i) {
    number = number * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) number = 0u - number;
  return static_cast<std::int32_t>(number);
}

std::int32_t RoundHalfEven(double number) {
  const double rounded = std::nearbyint(number);
  // Beyond the 64-bit range the result is 0; inside it, the value wraps to 32 bits.
  if (!(rounded >= -9.2e18 && rounded <= 9.2e18)) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded)));
}

std::int32_t ToInt(const TData& value) {
  switch (value.Kind) {
    case kInteger:
      return value.IntValue;
    case kString:
      return TextToInt(value.StrValue);
    case kReal:
      return RoundHalfEven(value.RealValue);
    default:
      return 0;
  }
}

std::int32_t ToIndex(const TData& value) {
  switch (value.Kind) {
    case kInteger:
      return value.IntValue;
    case kReal:
      return RoundHalfEven(value.RealValue);
    case kString: {
      const std::int32_t number = TextToInt(value.StrValue);
      if (number != 0) return number;
      return !value.StrValue.empty() && value.StrValue[0] == '0' ? 0 : -1;
    }
    default:
      return -1;
  }
}

double TextToReal(std::string_view text) {
  double number = 0;
  double scale = 1;
  bool negative = false;
  bool inFraction = false;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDecimalDigit(c)) {
      const int digit = c - '0';
      if (inFraction) {
        scale *= 0.1;
        number += digit * scale;
      } else {
        number = number * 10 + digit;
      }
    } else if (c == '.') {
      if (inFraction) break;
      inFraction = true;
    } else if (c == 'E' || c == 'e') {
      number = ScaleByPowerOfTen(number, TextToInt(text.substr(i + 1)));
      break;
    }
  }
  return negative ? -number : number;
}

double ToReal(const TData& value) {
  switch (value.Kind) {
    case kInteger:
      return value.IntValue;
    case kString:
      return TextToReal(value.StrValue);
    case kReal:
      return value.RealValue;
    default:
      return 0;
  }
}

void AdvanceChain(TData& value) {
  if (value.Next) {
    TData next = *value.Next;  // copy first: assigning releases value's hold on it
    value = std::move(next);
  } else {
    value.Kind = kNull;
  }
}

void AppendChain(TData& destination, const TData& source, TData*& last) {
  // Holds what destination led to, in case source lives in that part of the chain.
  const std::shared_ptr<TData> previousRest = destination.Next;
  const TData* record = &source;
  if (IsNull(destination)) {
    destination = source;
    destination.Next.reset();
    last = &destination;
    record = source.Next.get();
  } else {
    last = &destination;
    while (last->Next) last = last->Next.get();
  }
  // When the source runs through the destination's own end (a chain appended to
  // itself), its walk would reach the copies being added; stop at the first of them.
  const TData* firstCopy = nullptr;
  TData* tail = last;
  while (record != nullptr && record != firstCopy && !IsNull(*record)) {
    auto copy = std::make_shared<TData>(*record);
    tail->Next = copy;
    tail = copy.get();
    if (firstCopy == nullptr) firstCopy = tail;
    record = record->Next.get();
  }
  if (record != nullptr && record == firstCopy)
    tail->Next.reset();  // no cycle back into the copies
}

void CopyChain(TData& destination, const TData& source) {
  TData head = source;
  head.Next.reset();
  TData* previous = &head;
  const TData* current = &source;
  while (!IsNull(*current) && current->Next) {
    current = current->Next.get();
    auto copy = std::make_shared<TData>(*current);
    copy->Next.reset();
    previous->Next = copy;
    previous = copy.get();
  }
  destination = std::move(head);
}

void FreeChain(TData& head) {
  std::shared_ptr<TData> record = std::move(head.Next);
  while (record && record.use_count() == 1) {
    std::shared_ptr<TData> after = std::move(record->Next);
    record = std::move(after);
  }
}

}  // namespace dorvane
