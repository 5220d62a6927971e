#pragma once
// Cutting a text into fields at a one-byte delimiter, where an escape byte right before a
// delimiter keeps that delimiter inside the field, and a limit leaves the rest uncut. Every
// reader of a delimited format cuts through this one rule, so that they cannot disagree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

struct FieldCutRule {
  char Delimiter = '\0';  // byte 0 never cuts: the whole text is one field
  char Escape = '\0';     // byte 0, or the delimiter itself, escapes nothing
  // When above 0, at most this many fields: the last one holds the rest of the text as it
  // stands, neither cut nor unescaped.
  std::int32_t Limit = 0;
};

// One field as a stretch of the text, escapes included.
struct FieldSpan {
  std::size_t Start = 0;
  std::size_t End = 0;
  bool Escaped = false;  // holds an escaped delimiter: FieldText drops the escapes
};

// Walks the fields of a text one by one, as if a delimiter followed the text: every text
// has at least one field, and a delimiter at the end gives an empty last one. Keeps no
// record per field, so a text of a million empty fields costs nothing to walk.
class FieldCutter {
 public:
  FieldCutter(std::string_view text, FieldCutRule rule) : Text_(text), Rule_(rule) {}

  // The next field; none after the last.
  std::optional<FieldSpan> Next();

 private:
  bool Escapes() const { return Rule_.Escape != '\0' && Rule_.Escape != Rule_.Delimiter; }

  std::string_view Text_;
  FieldCutRule Rule_;
  std::size_t Start_ = 0;  // where the next field begins
  std::int32_t Count_ = 0;
  bool Done_ = false;
};

// The field's text, each escape right before a delimiter dropped.
Bytes FieldText(std::string_view text, const FieldSpan& span, const FieldCutRule& rule);

}  // namespace dorvane
