#include "platform/File.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/WideText.h"

namespace dorvane::platform {

namespace {

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

FileOpenStatus StatusOfOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FileOpenStatus::kMissing;
    default:
      return FileOpenStatus::kUnreadable;
  }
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

// Opened through the wide API with the name converted from UTF-8, so a name in any script
// works; a system handle has no text mode, so CR LF and 0x1A are read as they are.
FileOpenStatus File::OpenForReading(std::string_view name) {
  Close();
  if (name.empty() || name.find('\0') != std::string_view::npos) return FileOpenStatus::kMissing;
  const std::wstring wideName = windows::WideFromUtf8(name);
  // Shared with writers and deleters, as other readers of a file expect; a folder cannot
  // be opened without FILE_FLAG_BACKUP_SEMANTICS, and a pipe's name is refused below.
  const HANDLE handle = CreateFileW(
      wideName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wideName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return FileOpenStatus::kNotRegular;
    }
    return StatusOfOpenError(error);
  }
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return FileOpenStatus::kNotRegular;
  }
  Handle_ = reinterpret_cast<std::intptr_t>(handle);
  Size_ = static_cast<std::uint64_t>(size.QuadPart);
  return FileOpenStatus::kOpened;
}

std::optional<std::size_t> File::Read(char* buffer, std::size_t size) {
  if (!IsOpen()) return std::nullopt;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(HandleOf(Handle_), buffer, ask, &got, nullptr)) return std::nullopt;
  return static_cast<std::size_t>(got);
}

void File::Close() {
  if (IsOpen()) CloseHandle(HandleOf(Handle_));
  Handle_ = kNoHandle;
  Size_ = 0;
}

}  // namespace dorvane::platform
