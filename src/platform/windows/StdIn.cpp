#include "platform/StdIn.h"

#include <windows.h>

#include <algorithm>

#include "platform/Interruption.h"

namespace dorvane::platform {

// Read through the system handle, never the C runtime's text mode: CR LF and 0x1A
// arrive as they are in the file.
Bytes ReadWholeStdIn() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return {};
  if (GetFileType(input) != FILE_TYPE_DISK) return {};  // console, pipe, NUL
  LARGE_INTEGER end{};
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(input, start, &end, FILE_END) || end.QuadPart <= 0 ||
      !SetFilePointerEx(input, start, nullptr, FILE_BEGIN)) {
    return {};
  }
  Bytes text(static_cast<std::size_t>(end.QuadPart), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(input, text.data() + got, ask, &n, nullptr)) return {};
    if (n == 0) break;  // the file shrank meanwhile
    got += n;
  }
  text.resize(got);
  return text;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for a pipe looks again, and at the user's stop.
constexpr std::chrono::milliseconds kPipeLook{20};

bool PipeArrives(HANDLE pipe, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    // A pipe whose writer has gone reads as its end at once.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return true;
    }
    if (Clock::now() >= deadline || Interrupted()) return false;
    Sleep(static_cast<DWORD>(kPipeLook.count()));
  }
}

}  // namespace

std::optional<std::size_t> ReadStdIn(char* buffer, std::size_t size) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::size_t{0};
  // A pipe is watched in slices, so that the user's stop ends the wait.
  if (GetFileType(input) == FILE_TYPE_PIPE) {
    while (!PipeArrives(input, std::chrono::seconds(1))) {
      if (Interrupted()) return std::nullopt;
    }
  }
  if (Interrupted()) return std::nullopt;
  DWORD n = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(input, buffer, ask, &n, nullptr)) return n;
  // A pipe whose writer has closed it ends the input.
  return GetLastError() == ERROR_BROKEN_PIPE ? std::optional<std::size_t>(0) : std::nullopt;
}

bool StdInArrives(std::chrono::milliseconds wait) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
  switch (GetFileType(input)) {
    case FILE_TYPE_PIPE:
      return PipeArrives(input, wait);
    case FILE_TYPE_CHAR:
      // A console: some input event came, which may not be a key; the read then waits.
      return WaitForSingleObject(input, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
    default:
      return true;
  }
}

}  // namespace dorvane::platform
