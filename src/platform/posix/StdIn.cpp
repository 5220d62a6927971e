#include "platform/StdIn.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Interruption.h"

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
    // The wait for input ends at the user's stop as well, which writes to the wake-up
    // descriptor of an interruptible scope.
    pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptDescriptor(), POLLIN, 0}};
    const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
    const int ready = poll(entries, count, -1);
    if (Interrupted()) return std::nullopt;
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool StdInArrives(std::chrono::milliseconds wait) {
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready >= 0) return ready > 0;
    // A poll that fails leaves the answer to the read.
    if (errno != EINTR) return true;
  }
}

}  // namespace dorvane::platform
