/*
 * Judges a name by its bytes alone; the test for an empty name comes first because front and back
 * need at least one byte.
 */
#include "base/DomainName.h"

#include <algorithm>

#include "base/Bytes.h"

namespace dorvane {

bool IsPlausibleDomain(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDecimalDigit(c) || c == '-' ||
           c == '.';
  });
}

}  // namespace dorvane
