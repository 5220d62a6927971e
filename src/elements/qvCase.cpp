#include "elements/qvCase.h"

#include "elements/If_arg.h"

namespace dorvane {

// Only the first value of an incoming chain is compared, but a miss passes on the
// whole chain untouched.
void TQVCase::Test(TData& value, std::uint16_t) {
  TData arrived = value;
  TData first;
  TakeNext(value, first);
  if (CompareValues(first, Value, Equal)) {
    FireCopy(OnTrue, MatchData);
  } else {
    Fire(OnNext, arrived);
  }
}

}  // namespace dorvane
