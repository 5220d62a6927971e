/*
 * Owns one descriptor of a regular file, with the size it had when opened. Handle_ and Size_
 * change together: opening sets both, and closing or moving away resets both, so the moved-from
 * object closes nothing.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace dorvane::platform {

namespace {

FileOpenStatus StatusOfOpenError(int error) {
  return error == ENOENT || error == ENOTDIR ? FileOpenStatus::kMissing
                                             : FileOpenStatus::kUnreadable;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : Handle_(other.Handle_), Size_(other.Size_) {
  other.Handle_ = kNoHandle;
  other.Size_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    Handle_ = other.Handle_;
    Size_ = other.Size_;
    other.Handle_ = kNoHandle;
    other.Size_ = 0;
  }
  return *this;
}

FileOpenStatus File::OpenForReading(std::string_view name) {
  Close();
  const std::string path(name);
  // The system would stop at the null byte and open another file: "a", a null and "b" would open
  // "a".
  if (path.find('\0') != std::string::npos) return FileOpenStatus::kMissing;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; a regular file's reads
  // are not affected by it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return StatusOfOpenError(errno);
  struct stat status {};
  // The descriptor is examined, not the path, so the file checked is the one that was opened. A
  // directory ends here too.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return FileOpenStatus::kNotRegular;
  }
  Handle_ = descriptor;
  Size_ = static_cast<std::uint64_t>(status.st_size);
  return FileOpenStatus::kOpened;
}

std::optional<std::size_t> File::Read(char* buffer, std::size_t size) {
  if (!IsOpen()) return std::nullopt;
  for (;;) {
    // A signal may interrupt the read before any byte came; it is then repeated. Fewer bytes than
    // asked for may come, and 0 at the end of the file.
    const ssize_t n = ::read(static_cast<int>(Handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

void File::Close() {
  if (IsOpen()) ::close(static_cast<int>(Handle_));
  Handle_ = kNoHandle;
  Size_ = 0;
}

}  // namespace dorvane::platform
