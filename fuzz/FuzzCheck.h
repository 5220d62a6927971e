#pragma once
// Property checks inside fuzz targets: a broken property aborts, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dorvane::fuzz {

inline void Require(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "broken property: %s [%.*s]\n", property, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace dorvane::fuzz
