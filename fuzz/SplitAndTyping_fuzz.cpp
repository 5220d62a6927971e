// Cutting a text at a delimiter and typing the pieces, on any text and delimiter: the
// pieces give back the text, and each typed piece is what its look says it is.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "elements/qvMT_String.h"
#include "runtime/Links.h"

namespace dorvane {
namespace {

using fuzz::Require;

// Collects the pieces that the splitter sends out, so that the checks can count and index them
// after the splitter is gone.
struct TChainCopy {
  std::vector<TData> Pieces;
  void Take(TData& value, std::uint16_t) {
    // The value received is itself the first piece, and Next leads to the others until it is null.
    for (const TData* record = &value; record != nullptr; record = record->Next.get()) {
      Pieces.emplace_back();
      CopySingle(Pieces.back(), *record);
    }
  }
};

// Runs one split and returns what reached Take. The pieces are read as soon as the splitter's
// Split returns, so this counts on OnSplit having fired during the call.
std::vector<TData> Split(std::string_view text, char delimiter, bool keepText) {
  TQVMT_String splitter;
  splitter.Delimiter = delimiter;
  splitter.KeepText = keepText;
  TChainCopy received;
  splitter.OnSplit = MakeLink<&TChainCopy::Take>(0, received);
  TData incoming;
  MakeStr(incoming, Bytes(text));
  splitter.Split(incoming, 0);
  return received.Pieces;
}

// Without the cast, bytes above 127 would be negative where char is signed and would pass as
// blanks. A zero byte does count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The kind a piece should get: after trimming, an optional "-" (only as the piece's very
// first byte, and not alone), then digits with at most one "." (a lone "." counts).
std::uint8_t ExpectedKind(std::string_view piece) {
  std::string_view body = Trim(piece);
  // The minus is looked for in the untrimmed piece: "-5 " loses it and is an Integer, while " -5"
  // keeps it in the body and ends as a String. A lone "-" stays too, and is a String.
  if (body.size() >= 2 && piece.front() == '-') body.remove_prefix(1);
  if (body.empty()) return kString;
  std::size_t points = 0;
  for (char c : body) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return kString;
    }
  }
  // "12" is an Integer, "1.5" and "." are Real, and "1.2.3" is a String.
  return points == 0 ? kInteger : points == 1 ? kReal : kString;
}

void CheckTyped(const TData& value, std::string_view piece) {
  const std::uint8_t kind = ExpectedKind(piece);
  Require(value.Kind == kind, "a piece is typed by its look", piece);
  if (kind == kString)
    return Require(value.StrValue == piece, "a String piece is kept as cut", piece);
  const std::string_view trimmed = Trim(piece);
  if (kind == kInteger) {
    Require(value.IntValue == TextToInt(trimmed), "an Integer piece reads as TextToInt", piece);
    // Compares values and not texts, because different texts can stand for one number, as "007"
    // and "7" do.
    Require(TextToInt(ToText(value)) == value.IntValue, "an Integer's text reads back", piece);
    return;
  }
  Require(value.RealValue == TextToReal(trimmed), "a Real piece reads as TextToReal", piece);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  // The first byte is the delimiter, so one byte is the least that makes a case; the text is then
  // empty.
  if (size == 0) return 0;
  InstallDispatchers();
  const char delimiter = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The untyped run comes first because its pieces, proved below to make up the text, are the
  // reference for the typed run.
  const std::vector<TData> kept = Split(text, delimiter, true);
  Bytes joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Require(kept[i].Kind == kString, "KeepText gives String pieces", text);
    if (i > 0) joined += delimiter;
    joined += kept[i].StrValue;
  }
  Require(joined == text, "the pieces joined by the delimiter give the text", text);
  const auto delimiters = static_cast<std::size_t>(std::count(text.begin(), text.end(), delimiter));
  // With ";" the text "a;b;;" has three delimiters and four pieces, the last two empty. A zero
  // delimiter means no cutting, so the text is one piece even when it holds zero bytes.
  Require(kept.size() == (delimiter == '\0' ? 1 : delimiters + 1), "one piece more than delimiters",
          text);

  const std::vector<TData> typed = Split(text, delimiter, false);
  // The counts are compared before the loop below, which uses the index of a typed piece on the
  // kept ones.
  Require(typed.size() == kept.size(), "typing keeps the number of pieces", text);
  for (std::size_t i = 0; i < typed.size(); ++i) CheckTyped(typed[i], kept[i].StrValue);
  return 0;
}
