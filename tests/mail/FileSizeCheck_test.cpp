#include "mail/FileSizeCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

TEST(FileSizeCheck, OnlyAnEmptySizeWithContentIsAProblem) {
  testing::TempDir dir;
  struct Case {
    std::string Path;
    bool Problem;
  };
  std::vector<Case> cases = {
      {dir.Write("empty.txt", ""), false},
      {dir.Write("one.txt", "x"), false},
  };
  // The system's files that report no size: the kernel's version and this process's status.
  for (const char* path : {"/proc/version", "/proc/self/status"}) {
    if (std::filesystem::exists(path)) cases.push_back({path, true});
  }
  for (const Case& test : cases) {
    platform::File file;
    ASSERT_EQ(file.OpenForReading(test.Path), platform::FileOpenStatus::kOpened) << test.Path;
    EXPECT_EQ(!FileSizeProblem(file).empty(), test.Problem) << test.Path;
  }
}

}  // namespace
}  // namespace dorvane
