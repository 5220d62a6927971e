#pragma once
// TQVMT_String: cuts a text at a one-byte delimiter and fires the pieces as one value
// chain. Each piece is typed by its look (Integer, Real or String) unless KeepText is set.

#include <cstdint>
#include <string_view>

#include "base/FieldCut.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVMT_String {
 public:
  // Points.
  void Split(TData& value, std::uint16_t index);  // input: cuts the text and fires the chain
  TLink Text;                                     // data point: source of the text to cut
  TLink OnSplit;  // fired with the chain of pieces, which lives only during the fire

  // Properties.
  char Delimiter = '\0';  // byte 0 (the empty text) never cuts
  // Keep every piece a String exactly as cut, so that texts such as 00123 or 1.50
  // are not turned into numbers and back.
  bool KeepText = false;
  // When not byte 0 (and not the delimiter): this byte right before a delimiter makes that
  // delimiter part of the piece, and is itself dropped; before any other byte it stays.
  char Escape = '\0';
  // When above 0, at most this many pieces: the last one holds the rest of the text as it
  // stands, neither cut nor unescaped, so that nothing past the limit is ever kept in parts.
  std::int32_t Limit = 0;
  void SetDelimiter(std::string_view text);

  // The text being cut; empty after Split.
  SharedText WorkText;

 private:
  FieldCutRule Rule() const { return {Delimiter, Escape, Limit}; }
  // One field of WorkText; an unescaped one shares its buffer.
  SharedText Piece(const FieldSpan& span) const;
};

// One piece as a typed value: Integer or Real when it looks like a number, else String.
void TypePiece(TData& value, SharedText piece);

}  // namespace dorvane
