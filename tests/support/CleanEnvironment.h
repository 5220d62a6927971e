#pragma once
// Clears every DORVANE_* variable the developer's shell exported (README step 3 has users
// export DORVANE_PASSWORD), so that a test sees only the settings it sets itself.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace dorvane::testing {

inline void ClearDorvaneVariables() {
#ifdef _WIN32
  char** const entries = _environ;
#else
  char** const entries = environ;
#endif
  std::vector<std::string> names;
  for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("DORVANE_")) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace dorvane::testing
