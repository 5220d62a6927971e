// Cutting a text into fields with an escape byte and a limit, on any text: escaping the
// pieces again and joining them gives back the text, the limit keeps the rest as it stands,
// and the main scheme's refusal rule (the rest after ten fields holds more than "#") matches
// "a field after the tenth is not empty".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "elements/qvMT_String.h"
#include "runtime/Links.h"

namespace dorvane {
namespace {

using fuzz::Require;

struct TPieces {
  std::vector<Bytes> Texts;
  void Take(TData& value, std::uint16_t) {
    for (const TData* record = &value; record != nullptr; record = record->Next.get()) {
      Texts.push_back(ToText(*record));
    }
  }
};

std::vector<Bytes> Split(std::string_view text, char delimiter, char escape, std::int32_t limit) {
  TQVMT_String splitter;
  splitter.Delimiter = delimiter;
  splitter.Escape = escape;
  splitter.Limit = limit;
  splitter.KeepText = true;
  TPieces received;
  splitter.OnSplit = MakeLink<&TPieces::Take>(0, received);
  TData incoming;
  MakeStr(incoming, Bytes(text));
  splitter.Split(incoming, 0);
  return received.Texts;
}

Bytes Escaped(std::string_view piece, char delimiter, char escape) {
  Bytes text;
  for (const char c : piece) {
    if (c == delimiter) text += escape;
    text += c;
  }
  return text;
}

// The pieces joined by the delimiter, each escaped again except a last one kept raw.
Bytes Joined(const std::vector<Bytes>& pieces, char delimiter, char escape, bool lastIsRaw) {
  Bytes text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += delimiter;
    const bool raw = lastIsRaw && i + 1 == pieces.size();
    text += raw ? pieces[i] : Escaped(pieces[i], delimiter, escape);
  }
  return text;
}

void CheckEscapedSplit(std::string_view text, char delimiter, char escape, std::int32_t limit) {
  const std::vector<Bytes> all = Split(text, delimiter, escape, 0);
  Require(!all.empty(), "at least one piece", text);
  Require(Joined(all, delimiter, escape, false) == text, "escaped pieces join to the text", text);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    Require(all[i].empty() || all[i].back() != escape, "no cut right after an escape", text);
  }

  const std::vector<Bytes> limited = Split(text, delimiter, escape, limit);
  const std::size_t expectedCount = std::min(all.size(), static_cast<std::size_t>(limit));
  Require(limited.size() == expectedCount, "the limit caps the number of pieces", text);
  const bool restKept = limited.size() == static_cast<std::size_t>(limit);
  Require(Joined(limited, delimiter, escape, restKept) == text, "the rest is kept raw", text);
  for (std::size_t i = 0; i + 1 < limited.size(); ++i) {
    Require(limited[i] == all[i], "pieces before the rest are those of the whole split", text);
  }
}

// The main scheme refuses a mail string when its rest after ten fields holds anything but
// "#"; that must be exactly when a field after the tenth is not empty.
void CheckRefusalRule(std::string_view text) {
  const std::vector<Bytes> all = Split(text, '#', '\\', 0);
  const bool laterFieldHasText =
      std::any_of(all.begin() + std::min<std::ptrdiff_t>(10, std::ssize(all)), all.end(),
                  [](const Bytes& field) { return !field.empty(); });
  const std::vector<Bytes> limited = Split(text, '#', '\\', 11);
  const bool restHasText =
      limited.size() == 11 && limited[10].find_first_not_of('#') != Bytes::npos;
  Require(laterFieldHasText == restHasText, "refused exactly when a later field has text", text);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  if (size < 3) return 0;
  InstallDispatchers();
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  // The field split itself, then any delimiter, escape and limit the input chooses.
  CheckEscapedSplit(text, '#', '\\', 11);
  CheckRefusalRule(text);
  const char delimiter = static_cast<char>(data[0]);
  const char escape = static_cast<char>(data[1]);
  if (delimiter != '\0' && escape != '\0' && escape != delimiter) {
    CheckEscapedSplit(text, delimiter, escape, 1 + data[2] % 12);
  }
  return 0;
}
