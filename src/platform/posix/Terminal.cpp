#include "platform/Terminal.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/TerminalText.h"

namespace dorvane::platform {

namespace {

// A locale whose character types are UTF-8, for the system's width rule: C.UTF-8, else
// the user's own when it is UTF-8; none when neither can be had. The program's own
// locale stays "C", so that nothing else changes its behaviour with the user's.
locale_t MakeUtf8Locale() {
  for (const char* name : {"C.UTF-8", ""}) {
    const locale_t made = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) continue;
    if (std::strcmp(::nl_langinfo_l(CODESET, made), "UTF-8") == 0) return made;
    ::freelocale(made);
  }
  return static_cast<locale_t>(nullptr);
}

// Made once, at the first character measured, and kept for the rest of the run.
locale_t Utf8Locale() {
  static const locale_t locale = MakeUtf8Locale();
  return locale;
}

}  // namespace

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t StandardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// wcwidth follows the calling thread's locale, which is switched for the one call.
std::size_t CharacterColumns(std::uint32_t codePoint) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == static_cast<locale_t>(nullptr)) return TableWidth(codePoint);
  const locale_t previous = ::uselocale(utf8);
  const int columns = ::wcwidth(static_cast<wchar_t>(codePoint));
  ::uselocale(previous);
  // A character the system cannot place (unassigned, a control) counts by the tables.
  return columns >= 0 ? static_cast<std::size_t>(columns) : TableWidth(codePoint);
}

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane::platform
