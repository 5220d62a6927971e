/*
 * Resizes the two link vectors independently, keeping links below the new count.
 */
#include "elements/qvEditMulti.h"

#include <cstddef>

namespace dorvane {
namespace {

// Without the clamp, -1 would cast to a huge size.
std::size_t CountOf(std::int32_t n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

}  // namespace

void TQVEditMulti::SetInCount(std::int32_t n) { OnIn.resize(CountOf(n)); }

void TQVEditMulti::SetValueCount(std::int32_t n) { Value.resize(CountOf(n)); }

}  // namespace dorvane
