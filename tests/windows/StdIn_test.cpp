// Standard input on Windows: a redirected file is taken whole, byte for byte, whatever
// the C runtime's text mode would make of CR LF and 0x1A; a pipe gives nothing.

#include "platform/StdIn.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace dorvane::platform {
namespace {

// Puts handle in place of standard input for the lifetime of the object.
class StdInReplaced {
 public:
  explicit StdInReplaced(HANDLE handle) : Saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    SetStdHandle(STD_INPUT_HANDLE, handle);
  }
  ~StdInReplaced() { SetStdHandle(STD_INPUT_HANDLE, Saved_); }
  StdInReplaced(const StdInReplaced&) = delete;
  StdInReplaced& operator=(const StdInReplaced&) = delete;

 private:
  HANDLE Saved_;
};

TEST(WindowsStdIn, FileWithCrLfAndEofByteIsReadWhole) {
  const std::string path = DORVANE_WINDOWS_FIXTURES "/crlf-and-eof.bin";
  std::ifstream stream(path, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(stream)), {});
  ASSERT_EQ(expected.size(), 14u);
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    const StdInReplaced replaced(file);
    EXPECT_EQ(ReadWholeStdIn(), expected);
  }
  CloseHandle(file);
}

TEST(WindowsStdIn, PipeGivesNothing) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  DWORD written = 0;
  WriteFile(writeEnd, "abc", 3, &written, nullptr);
  {
    const StdInReplaced replaced(readEnd);
    EXPECT_EQ(ReadWholeStdIn(), "");
  }
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

}  // namespace
}  // namespace dorvane::platform
