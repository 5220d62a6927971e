#include "platform/CommandLine.h"

namespace dorvane::platform {

void TakeProcessParams(int argc, char** argv) {
  std::vector<Bytes> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  SetProcessParams(std::move(params));
}

}  // namespace dorvane::platform
