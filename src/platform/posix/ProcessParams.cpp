#include "platform/CommandLine.h"

namespace dorvane::platform {

// argv lives as long as the process: the parameters are read from it, not copied (a long
// mail string would otherwise be held twice).
void TakeProcessParams(int argc, char** argv) {
  std::vector<std::string_view> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  ReferToProcessParams(std::move(params));
}

}  // namespace dorvane::platform
