/*
 * Split loads the text into WorkText, takes one field span after another from a FieldCutter and
 * hangs a record for each on a local chain, which it fires at the end. Piece turns a span into
 * text, and TypePiece decides its kind unless KeepText is set. Spans are offsets into WorkText, so
 * it must stay unchanged until the last field is taken.
 */
#include "elements/qvMT_String.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/TextHelpers.h"

namespace dorvane {
namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The kind a trimmed piece reads as. A leading "-" counts only when it is the very first
// byte of the untrimmed piece and more follows it.
std::uint8_t KindOfPiece(std::string_view piece, std::string_view trimmed) {
  std::uint8_t kind = kString;
  std::size_t i = 0;
  // "-5" starts as Integer at its second byte; " -5" and a lone "-" fall through to the loop,
  // where the "-" makes them String.
  if (!piece.empty() && piece[0] == '-' && trimmed.size() >= 2) {
    kind = kInteger;
    i = 1;
  }
  for (; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '.') {
      if (kind == kReal) return kString;  // a second "."
      kind = kReal;
    } else if (IsDecimalDigit(c)) {
      // Digits after a point leave the kind Real: "1.5" goes Integer, Real, Real.
      if (kind != kReal) kind = kInteger;
    } else {
      return kString;
    }
  }
  return kind;
}

}  // namespace

void TypePiece(TData& value, SharedText piece) {
  const std::string_view trimmed = TrimBlanks(piece);
  switch (KindOfPiece(piece, trimmed)) {
    case kInteger:
      MakeInt(value, TextToInt(trimmed));
      break;
    case kReal:
      MakeReal(value, TextToReal(trimmed));
      break;
    default:
      // The untrimmed piece is stored, so a String keeps its surrounding blanks.
      MakeStr(value, std::move(piece));
      break;
  }
}

void TQVMT_String::SetDelimiter(std::string_view text) {
  Delimiter = text.empty() ? '\0' : text[0];
}

SharedText TQVMT_String::Piece(const FieldSpan& span) const {
  if (!span.Escaped) return WorkText.Slice(span.Start, span.End - span.Start);
  return SharedText(FieldText(WorkText.View(), span, Rule()));
}

void TQVMT_String::Split(TData& value, std::uint16_t /*index*/) {
  WorkText = ReadSharedText(value, Text, "");
  const std::string_view work = WorkText;

  TData head;
  TData* last = nullptr;
  auto addPiece = [&](SharedText piece) {
    TData* record = &head;
    if (last != nullptr) {
      last->Next = std::make_shared<TData>();
      record = last->Next.get();
    }
    if (KeepText) {
      MakeStr(*record, std::move(piece));
    } else {
      TypePiece(*record, std::move(piece));
    }
    last = record;
  };

  FieldCutter cutter(work, Rule());
  while (const std::optional<FieldSpan> span = cutter.Next()) addPiece(Piece(*span));
  // Cleared only now, because the cutter and work view this text, yet before OnSplit fires.
  WorkText.clear();

  FireCopy(OnSplit, head);
  FreeChain(head);
}

}  // namespace dorvane
