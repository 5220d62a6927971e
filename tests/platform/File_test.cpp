/*
 * Checks opening and reading against real entries in a temporary folder. One test opens a name of
 * each kind and compares the status. The other opens a file, puts something else under its name,
 * and then reads, moves and closes the object.
 */
#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/MailTestSupport.h"

namespace dorvane::platform {
namespace {

// Joins reads until one gives 0 bytes, the end of the file, or nullopt, so a failed read shows
// only as a shorter text. Twelve bytes need at least two reads with data.
std::string ReadAll(File& file) {
  std::string text;
  char buffer[7];  // small, so that reads are many
  while (const std::optional<std::size_t> n = file.Read(buffer, sizeof buffer)) {
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  return text;
}

TEST(File, OpensRegularFilesOnlyAndNeverWaits) {
  testing::TempDir dir;
  const std::string regular = dir.Write("data.bin", "twelve bytes");
  const std::string fifo = dir.Path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang
  const std::string toZero = dir.Path + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", toZero.c_str()), 0);
  const std::string dangling = dir.Path + "/dangling";
  ASSERT_EQ(::symlink((dir.Path + "/nothing").c_str(), dangling.c_str()), 0);
  // As a C string the fifth name would end at its zero byte and open data.bin, so kMissing shows
  // that the whole name counts.
  const std::vector<std::pair<std::string, FileOpenStatus>> cases = {
      {regular, FileOpenStatus::kOpened},
      {dir.Path + "/missing", FileOpenStatus::kMissing},
      {dangling, FileOpenStatus::kMissing},
      {regular + "/below", FileOpenStatus::kMissing},
      {regular + std::string(1, '\0'), FileOpenStatus::kMissing},
      {dir.Path, FileOpenStatus::kNotRegular},
      {fifo, FileOpenStatus::kNotRegular},
      {toZero, FileOpenStatus::kNotRegular},
  };
  for (const auto& [name, expected] : cases) {
    File file;
    EXPECT_EQ(file.OpenForReading(name), expected) << name;
    EXPECT_EQ(file.IsOpen(), expected == FileOpenStatus::kOpened) << name;
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    const std::string locked = dir.Write("locked", "x");
    ::chmod(locked.c_str(), 0);
    File file;
    EXPECT_EQ(file.OpenForReading(locked), FileOpenStatus::kUnreadable);
  }
}

// What was opened is read, whatever the name points to afterwards.
TEST(File, KeepsTheFileItOpenedAndItsSizeAtOpen) {
  testing::TempDir dir;
  const std::string path = dir.Write("report.txt", "the original");
  File file;
  ASSERT_EQ(file.OpenForReading(path), FileOpenStatus::kOpened);
  EXPECT_EQ(file.Size(), 12u);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadAll(file), "the original");

  File moved(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Size(), 12u);
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  // A closed file answers nullopt, which tells it from the 0 bytes at the end of a file.
  EXPECT_FALSE(moved.Read(nullptr, 0).has_value());
}

}  // namespace
}  // namespace dorvane::platform
