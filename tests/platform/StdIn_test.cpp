#include "platform/StdIn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace dorvane::platform {
namespace {

using namespace std::string_literals;

// Puts fd in place of standard input for the lifetime of the object.
class TStdInFrom {
 public:
  explicit TStdInFrom(int fd) : Saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~TStdInFrom() {
    dup2(Saved, STDIN_FILENO);
    close(Saved);
  }
  TStdInFrom(const TStdInFrom&) = delete;
  TStdInFrom& operator=(const TStdInFrom&) = delete;

 private:
  int Saved;
};

Bytes ReadFromFile(const std::string& content, long startAt) {
  std::FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::fflush(file);
  lseek(fileno(file), startAt, SEEK_SET);
  Bytes text;
  {
    TStdInFrom redirect(fileno(file));
    text = ReadWholeStdIn();
  }
  std::fclose(file);
  return text;
}

TEST(StdIn, RedirectedFileIsTakenWholeFromItsStart) {
  const std::string content = "line 1\r\nzero\0byte\n\xFF"s;
  EXPECT_EQ(ReadFromFile(content, 0), content);
  EXPECT_EQ(ReadFromFile(content, 5), content);  // the position is moved back to the start
  EXPECT_EQ(ReadFromFile("", 0), "");
  const std::string large(300000, 'x');
  EXPECT_EQ(ReadFromFile(large, 0), large);
}

TEST(StdIn, PipeGivesEmpty) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "data", 4), 4);
  {
    TStdInFrom redirect(ends[0]);
    EXPECT_EQ(ReadWholeStdIn(), "");
  }
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace dorvane::platform
