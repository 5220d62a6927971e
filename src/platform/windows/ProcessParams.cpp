#include <windows.h>

#include "platform/CommandLine.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {

// argv is the C runtime's own cut of the line, with other quoting rules: the program
// reads the line as the system keeps it and cuts it with its own scan.
void TakeProcessParams(int, char**) {
  const std::string line = windows::Utf8FromWide(GetCommandLineW());
  const std::int32_t count = ScanCommandLineCount(line);
  std::vector<Bytes> params;
  params.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 1; i <= count; ++i) params.push_back(ScanCommandLineParam(line, i));
  SetProcessParams(std::move(params));
}

}  // namespace dorvane::platform
