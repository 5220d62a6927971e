#include "elements/qvFormatStr.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/TextHelpers.h"

namespace dorvane {
namespace {

constexpr std::size_t kNoKey = 0;

// One piece of a parsed template: a literal run, or a reference to Str(key).
struct TMaskPiece {
  Bytes Literal;
  std::size_t Key = kNoKey;  // 1-based point number; kNoKey for a literal
};

// The point number named by a run of digits that follows a "%", or kNoKey when the run
// is not the decimal form of a number from 1 to count.
std::size_t KeyOfDigits(std::string_view digits, std::size_t count) {
  if (digits.empty() || digits[0] == '0' || digits.size() > 10) return kNoKey;
  std::uint64_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  return number <= count ? static_cast<std::size_t>(number) : kNoKey;
}

void AppendLiteralByte(std::vector<TMaskPiece>& pieces, char byte) {
  if (byte == '\1') return;      // dropped from the template
  if (byte == '\0') byte = '%';  // stands for a literal "%"
  if (pieces.empty() || pieces.back().Key != kNoKey) pieces.emplace_back();
  pieces.back().Literal.push_back(byte);
}

// Cuts the template into literal runs and key references, left to right.
std::vector<TMaskPiece> ParseMask(std::string_view mask, std::size_t count) {
  std::vector<TMaskPiece> pieces;
  std::size_t i = 0;
  while (i < mask.size()) {
    if (mask[i] != '%') {
      AppendLiteralByte(pieces, mask[i++]);
      continue;
    }
    if (i + 1 < mask.size() && mask[i + 1] == '%') {  // "%%" escapes a "%"
      AppendLiteralByte(pieces, '%');
      i += 2;
      continue;
    }
    std::size_t end = i + 1;
    while (end < mask.size() && IsDecimalDigit(mask[end])) ++end;
    const std::size_t key = KeyOfDigits(mask.substr(i + 1, end - i - 1), count);
    if (key == kNoKey) {
      AppendLiteralByte(pieces, '%');  // the digits that follow are copied as literals
      ++i;
      continue;
    }
    pieces.push_back(TMaskPiece{{}, key});
    i = end;
  }
  return pieces;
}

}  // namespace

void TQVFormatStr::SetDataCount(std::int32_t count) {
  Str.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  DataCount = count;
}

void TQVFormatStr::Format(TData& value, std::uint16_t /*index*/) {
  const bool useFirstMask = !FormattedOnce && !FirstMask.empty();
  FormattedOnce = true;
  const std::vector<TMaskPiece> pieces = ParseMask(useFirstMask ? FirstMask : Mask, Str.size());

  // Every point is read once, in order, whether or not its key occurs; unconnected
  // points take the incoming chain's values one by one.
  std::vector<SharedText> texts;
  texts.reserve(Str.size());
  for (const TLink& point : Str) texts.push_back(ReadSharedText(value, point, ""));

  // A template that starts with a key builds on that text itself: appending to it extends
  // its buffer in place, so a joiner fed its own last result costs only the new bytes.
  SharedText result;
  for (const TMaskPiece& piece : pieces) {
    if (piece.Key == kNoKey) {
      result.Append(piece.Literal);
    } else if (result.empty()) {
      result = texts[piece.Key - 1];
    } else {
      result.Append(texts[piece.Key - 1]);
    }
  }
  WorkText = result;
  // Delivered by the dispatcher after this handler has returned.
  ForwardStr(value, OnResult, std::move(result));
}

}  // namespace dorvane
