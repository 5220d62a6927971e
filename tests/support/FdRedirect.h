#pragma once
// Standard streams pointed elsewhere for a test: a scoped redirect of a file descriptor,
// and a temporary file holding given content.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace dorvane::testing {

// Puts replacement in place of fd for the lifetime of the object; standard output is
// flushed around the switch so that nothing written before lands in the wrong place.
class TFdRedirect {
 public:
  TFdRedirect(int fd, int replacement) : Fd(fd), Saved(::dup(fd)) {
    std::fflush(stdout);
    ::dup2(replacement, fd);
  }
  ~TFdRedirect() {
    std::fflush(stdout);
    ::dup2(Saved, Fd);
    ::close(Saved);
  }
  TFdRedirect(const TFdRedirect&) = delete;
  TFdRedirect& operator=(const TFdRedirect&) = delete;

 private:
  int Fd;
  int Saved;
};

// A temporary file holding content, read from its start; the caller closes it.
inline std::FILE* FileWith(const std::string& content) {
  std::FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::fflush(file);
  std::rewind(file);
  return file;
}

}  // namespace dorvane::testing
