#pragma once
// The libraries the program is linked with and their versions, for "--version".

#include <string>
#include <vector>

namespace dorvane::platform {

struct LibraryVersion {
  std::string Name;
  std::string Version;
};

// One entry per linked library, in the order they are printed.
std::vector<LibraryVersion> LinkedLibraryVersions();

}  // namespace dorvane::platform
