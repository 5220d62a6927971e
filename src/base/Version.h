#pragma once
// The program's name and version as the console title, the boxes and --version show them.
// The number comes from the build: the project version in CMakeLists.txt.

#include <string_view>

namespace dorvane {

inline constexpr std::string_view kProgramTitle = "Dorvane v" DORVANE_VERSION;

}  // namespace dorvane
