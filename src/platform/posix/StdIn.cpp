#include "platform/StdIn.h"

#include <unistd.h>

#include <cerrno>

namespace dorvane::platform {

Bytes ReadWholeStdIn() {
  const off_t size = lseek(STDIN_FILENO, 0, SEEK_END);
  if (size <= 0 || lseek(STDIN_FILENO, 0, SEEK_SET) != 0) return {};
  Bytes text(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  // One read may return less than asked (a signal, a very large file); keep reading to the size.
  while (got < text.size()) {
    const ssize_t n = read(STDIN_FILENO, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::optional<std::size_t> ReadStdIn(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace dorvane::platform
