#include "elements/If_arg.h"

#include "runtime/TextHelpers.h"

namespace dorvane {
namespace {

// Applies the operator itself to two numbers, so that a NaN matches nothing but
// NotEqual.
template <class Number>
bool OperatorHolds(Number a, Number b, std::uint8_t op) {
  switch (op) {
    case Equal:
      return a == b;
    case Less:
      return a < b;
    case Greater:
      return a > b;
    case LessOrEqual:
      return a <= b;
    case GreaterOrEqual:
      return a >= b;
    case NotEqual:
      return a != b;
    default:
      return false;
  }
}

// Equality of texts is exact; only the ordering ignores the case of a to z.
bool CompareTexts(std::string_view a, std::string_view b, std::uint8_t op) {
  if (op == Equal) return a == b;
  if (op == NotEqual) return a != b;
  return OperatorHolds(CompareNoCase(a, b), 0, op);
}

}  // namespace

bool CompareValues(const TData& a, const TData& b, std::uint8_t op) {
  switch (a.Kind) {
    case kNull:
      return b.Kind == kNull;
    case kInteger:
      return OperatorHolds(a.IntValue, ToInt(b), op);
    case kString:
      return CompareTexts(a.StrValue, ToText(b), op);
    case kReal:
      return OperatorHolds(a.RealValue, ToReal(b), op);
    default:
      return false;
  }
}

}  // namespace dorvane
