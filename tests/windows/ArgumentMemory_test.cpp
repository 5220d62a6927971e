// The password overwrite on Windows reaches the command line the system keeps for the
// process (what GetCommandLineW and other programs read), not only the C runtime's argv.

#include "platform/ArgumentMemory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/CommandLine.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {
namespace {

std::string SystemLine() { return windows::Utf8FromWide(GetCommandLineW()); }

// The test program's own line ("dorvane_tests.exe --gtest_filter=...") stands in for the
// program's: a stretch of its first parameter is overwritten, and nothing else.
TEST(WindowsArgumentMemory, TheSystemsLineIsOverwrittenOnlyForThisProcesssArgv) {
  const std::string before = SystemLine();
  if (ScanCommandLineCount(before) < 1 || ScanCommandLineParam(before, 1).size() < 8) {
    GTEST_SKIP() << "needs a first parameter of 8 bytes or more: " << before;
  }
  const ArgumentSpan spans[] = {{1, 2, 6}};

  // Copies of the parameters are overwritten, the system's line is not.
  std::string copy = "--abcdefgh";
  char* argv[] = {nullptr, copy.data(), nullptr};
  OverwriteArguments(2, argv, spans);
  EXPECT_EQ(copy, "--xxxxxxgh");
  EXPECT_EQ(SystemLine(), before);

  OverwriteArguments(__argc, __argv, spans);
  const std::string after = SystemLine();
  const std::size_t at = ScanCommandLineParamOffset(before, 1) + 2;
  std::string expected = before;
  expected.replace(at, 6, "xxxxxx");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(ScanCommandLineParam(after, 0), ScanCommandLineParam(before, 0));
}

}  // namespace
}  // namespace dorvane::platform
