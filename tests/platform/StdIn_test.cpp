/*
 * Checks that a redirected file is read whole from standard input while a pipe gives nothing. Each
 * case puts its own descriptor in the place of STDIN_FILENO and reads while the redirect lives.
 */
#include "platform/StdIn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/FdRedirect.h"

namespace dorvane::platform {
namespace {

using namespace std::string_literals;
using namespace dorvane::testing;

Bytes ReadFromFile(const std::string& content, long startAt) {
  std::FILE* file = FileWith(content);
  // Leaves the descriptor inside the content, as if something had read from it already.
  lseek(fileno(file), startAt, SEEK_SET);
  Bytes text;
  {
    TFdRedirect redirect(STDIN_FILENO, fileno(file));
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
  // The write end stays open, so a read up to the end of the pipe would wait for ever.
  ASSERT_EQ(write(ends[1], "data", 4), 4);
  {
    TFdRedirect redirect(STDIN_FILENO, ends[0]);
    EXPECT_EQ(ReadWholeStdIn(), "");
  }
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace dorvane::platform
