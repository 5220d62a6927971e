#include "platform/ArgumentMemory.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CommandLine.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {

namespace {

constexpr char kMask = 'x';

// The C runtime's own cut of the line: private to this process, but overwritten like
// POSIX argv so that no copy of the secret is left in it.
void OverwriteArgv(int argc, char** argv, std::span<const ArgumentSpan> spans) {
  for (const ArgumentSpan& span : spans) {
    if (span.Param < 1 || span.Param >= argc || argv[span.Param] == nullptr) continue;
    char* param = argv[span.Param];
    const std::size_t size = std::strlen(param);
    if (span.Offset >= size) continue;
    std::memset(param + span.Offset, kMask, std::min(span.Length, size - span.Offset));
  }
}

// The line the system keeps in the process's parameter block, which other processes of
// the user read (task lists, process tools): GetCommandLineW points at it. The spans
// count bytes of the parameters our scan cut from its UTF-8 form; each is turned back
// into UTF-16 positions, so a name beyond ASCII before the secret moves nothing.
void OverwriteSystemLine(std::span<const ArgumentSpan> spans) {
  wchar_t* wide = GetCommandLineW();
  if (wide == nullptr) return;
  const std::size_t wideSize = std::wcslen(wide);
  const std::string line = windows::Utf8FromWide({wide, wideSize});
  for (const ArgumentSpan& span : spans) {
    const std::size_t start = ScanCommandLineParamOffset(line, span.Param);
    if (span.Param < 1 || start == std::string::npos) continue;
    const std::size_t size = ScanCommandLineParam(line, span.Param).size();
    if (span.Offset >= size) continue;
    const std::size_t from = start + span.Offset;
    const std::size_t to = from + std::min(span.Length, size - span.Offset);
    const std::size_t wideFrom =
        windows::WideFromUtf8(std::string_view(line).substr(0, from)).size();
    const std::size_t wideTo = windows::WideFromUtf8(std::string_view(line).substr(0, to)).size();
    std::fill(wide + std::min(wideFrom, wideSize), wide + std::min(wideTo, wideSize),
              static_cast<wchar_t>(kMask));
  }
}

}  // namespace

// The spans belong to the parameters of the system's line, so that line is overwritten
// only when argv is this process's own (a test hands in copies of its own).
void OverwriteArguments(int argc, char** argv, std::span<const ArgumentSpan> spans) {
  OverwriteArgv(argc, argv, spans);
  if (argv == __argv) OverwriteSystemLine(spans);
}

}  // namespace dorvane::platform
