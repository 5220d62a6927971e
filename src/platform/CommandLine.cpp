#include "platform/CommandLine.h"

#include <deque>
#include <optional>
#include <utility>

#include "base/SecretText.h"

namespace dorvane::platform {
namespace {

// Each parameter as the program reads it: a view into memory the system keeps for the
// whole run (argv), or into a copy of our own. Copies live in a deque, which never moves
// them, and are wiped when they are let go, since one of them may hold the password.
struct TProcessParams {
  std::vector<std::string_view> Views;
  std::vector<bool> Copied;
  std::deque<Bytes> Copies;

  ~TProcessParams() { Forget(); }
  void Forget() {
    for (Bytes& copy : Copies) WipeText(copy);
    Copies.clear();
    Views.clear();
    Copied.clear();
  }
  void AddCopy(std::string_view text) {
    Copies.emplace_back(text);
    Views.push_back(Copies.back());
    Copied.push_back(true);
  }
};

TProcessParams ProcessParams;

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

// A raw command line is a C string: it ends at its first zero byte.
std::string_view UpToZero(std::string_view line) { return line.substr(0, line.find('\0')); }

// Moves past blanks and pairs of double quotes standing where a parameter would begin.
void SkipSeparators(std::string_view line, std::size_t& pos) {
  while (pos < line.size()) {
    if (IsBlank(static_cast<unsigned char>(line[pos]))) {
      ++pos;
    } else if (line[pos] == '"' && pos + 1 < line.size() && line[pos + 1] == '"') {
      pos += 2;
    } else {
      return;
    }
  }
}

// The raw text of the parameter starting at pos; a quoted stretch runs to the next double
// quote (or the end of the line) and may hold blanks.
std::string_view TakeRawParam(std::string_view line, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < line.size() && !IsBlank(static_cast<unsigned char>(line[pos]))) {
    if (line[pos] == '"') {
      const std::size_t closing = line.find('"', pos + 1);
      pos = closing == std::string_view::npos ? line.size() : closing + 1;
    } else {
      ++pos;
    }
  }
  return line.substr(start, pos - start);
}

// Gives the next raw parameter, or false at the end of the line.
bool NextRawParam(std::string_view line, std::size_t& pos, std::string_view& param) {
  SkipSeparators(line, pos);
  if (pos >= line.size()) return false;
  param = TakeRawParam(line, pos);
  return true;
}

bool IsEnclosed(std::string_view param) {
  return param.size() >= 2 && param.front() == '"' && param.back() == '"';
}

Bytes Unquote(std::string_view param) {
  if (IsEnclosed(param)) {
    param = param.substr(1, param.size() - 2);
  }
  return Bytes(param);
}

// The raw text of parameter n, a view into line; nothing when the line ends first.
std::optional<std::string_view> RawParam(std::string_view line, std::int32_t n) {
  if (n < 0) return std::nullopt;
  std::size_t pos = 0;
  std::string_view param;
  for (std::int32_t i = 0; i <= n; ++i) {
    if (!NextRawParam(line, pos, param)) return std::nullopt;
  }
  return param;
}

}  // namespace

void SetProcessParams(std::vector<Bytes> params) {
  ProcessParams.Forget();
  for (Bytes& param : params) {
    ProcessParams.AddCopy(param);
    WipeText(param);
  }
}

void ReferToProcessParams(std::vector<std::string_view> params) {
  ProcessParams.Forget();
  ProcessParams.Copied.assign(params.size(), false);
  ProcessParams.Views = std::move(params);
}

void KeepOwnCopy(std::int32_t n) {
  if (n < 1 || n > ParamCount()) return;
  const auto index = static_cast<std::size_t>(n - 1);
  if (ProcessParams.Copied[index]) return;
  ProcessParams.Copies.emplace_back(ProcessParams.Views[index]);
  ProcessParams.Views[index] = ProcessParams.Copies.back();
  ProcessParams.Copied[index] = true;
}

std::int32_t ParamCount() { return static_cast<std::int32_t>(ProcessParams.Views.size()); }

std::string_view ParamView(std::int32_t n) {
  if (n < 1 || n > ParamCount()) return {};
  return ProcessParams.Views[static_cast<std::size_t>(n - 1)];
}

Bytes ParamStr(std::int32_t n) { return Bytes(ParamView(n)); }

Bytes ScanCommandLineParam(std::string_view commandLine, std::int32_t n) {
  const auto param = RawParam(UpToZero(commandLine), n);
  return param ? Unquote(*param) : Bytes();
}

std::size_t ScanCommandLineParamOffset(std::string_view commandLine, std::int32_t n) {
  const std::string_view line = UpToZero(commandLine);
  const auto param = RawParam(line, n);
  if (!param) return std::string_view::npos;
  return static_cast<std::size_t>(param->data() - line.data()) + (IsEnclosed(*param) ? 1 : 0);
}

// One pass instead of asking for parameter 1, 2, 3... until an empty one: no parameter
// before the end of the line can be empty, so both give the same number.
std::int32_t ScanCommandLineCount(std::string_view commandLine) {
  const std::string_view line = UpToZero(commandLine);
  std::size_t pos = 0;
  std::string_view param;
  std::int32_t found = 0;
  while (NextRawParam(line, pos, param)) ++found;
  return found > 0 ? found - 1 : 0;
}

}  // namespace dorvane::platform
