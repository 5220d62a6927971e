#include "elements/qvMT_String.h"

#include <cstddef>
#include <memory>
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
      MakeStr(value, std::move(piece));
      break;
  }
}

void TQVMT_String::SetDelimiter(std::string_view text) {
  Delimiter = text.empty() ? '\0' : text[0];
}

SharedText TQVMT_String::Piece(std::size_t start, std::size_t end, bool escaped) const {
  if (!escaped) return WorkText.Slice(start, end - start);
  const std::string_view raw = WorkText.View().substr(start, end - start);
  Bytes piece;
  piece.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == Escape && i + 1 < raw.size() && raw[i + 1] == Delimiter) continue;
    piece += raw[i];
  }
  return piece;
}

void TQVMT_String::Split(TData& value, std::uint16_t /*index*/) {
  WorkText = ReadSharedText(value, Text, "");
  const std::string_view work = WorkText;
  const bool escapes = Escape != '\0' && Escape != Delimiter;

  TData head;
  TData* last = nullptr;
  std::int32_t count = 0;
  bool emptyMade = false;
  auto addPiece = [&](SharedText piece) {
    if (OneEmptyPiece && piece.empty()) {
      if (emptyMade) return;
      emptyMade = true;
    }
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
    ++count;
  };

  // The text is cut as if one delimiter followed it: every text gives at least one piece
  // and a delimiter at the end gives an empty last piece. Byte 0 is no delimiter.
  std::size_t start = 0;
  bool escaped = false;  // the current piece holds an escaped delimiter
  if (Delimiter != '\0') {
    for (std::size_t at = work.find(Delimiter); at != std::string_view::npos;
         at = work.find(Delimiter, at + 1)) {
      if (escapes && at > start && work[at - 1] == Escape) {
        escaped = true;
        continue;
      }
      if (Limit > 0 && count == Limit - 1) break;
      addPiece(Piece(start, at, escaped));
      start = at + 1;
      escaped = false;
    }
  }
  // At the limit the rest stays as it stands.
  const bool rest = Limit > 0 && count == Limit - 1;
  addPiece(Piece(start, work.size(), escaped && !rest));
  WorkText.clear();

  FireCopy(OnSplit, head);
  FreeChain(head);
}

}  // namespace dorvane
