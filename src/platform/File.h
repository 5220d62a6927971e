#pragma once
// A file opened once for reading: the name is resolved a single time, so what is checked
// is what is read. Opening never blocks (a FIFO put in a file's place cannot stall it),
// only a regular file is kept, and its size is taken on the open handle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvane::platform {

enum class FileOpenStatus {
  kOpened,
  kMissing,     // no such file, or a name no file can have (a NUL byte in it)
  kNotRegular,  // a folder, a FIFO, a device, ...
  kUnreadable,  // exists, but may not be read
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens name for reading; on any status but kOpened the object stays closed.
  FileOpenStatus OpenForReading(std::string_view name);

  bool IsOpen() const { return Handle_ != kNoHandle; }
  // The size the file had when it was opened.
  std::uint64_t Size() const { return Size_; }

  // Reads up to size bytes from the current position: the count, 0 at the end of the
  // file, nothing on a read error.
  std::optional<std::size_t> Read(char* buffer, std::size_t size);

  void Close();

 private:
  // Wide enough for a descriptor or a system handle; -1 is never a valid one.
  static constexpr std::intptr_t kNoHandle = -1;

  std::intptr_t Handle_ = kNoHandle;
  std::uint64_t Size_ = 0;
};

}  // namespace dorvane::platform
