/*
 * Cuts a text into fields, one for each call: Next moves Start_ past the delimiter it found and
 * returns offsets only. FieldText turns such a span into bytes, and looks for escapes only where
 * Next met one.
 */
#include "base/FieldCut.h"

namespace dorvane {

std::optional<FieldSpan> FieldCutter::Next() {
  if (Done_) return std::nullopt;
  const std::size_t start = Start_;
  ++Count_;
  const bool last = Rule_.Limit > 0 && Count_ == Rule_.Limit;
  bool escaped = false;
  if (Rule_.Delimiter != '\0' && !last) {
    for (std::size_t at = Text_.find(Rule_.Delimiter, start); at != std::string_view::npos;
         at = Text_.find(Rule_.Delimiter, at + 1)) {
      if (Escapes() && at > start && Text_[at - 1] == Rule_.Escape) {
        escaped = true;
        continue;
      }
      Start_ = at + 1;
      return FieldSpan{start, at, escaped};
    }
  }
  // The last field: the rest at the limit stays as it stands.
  Done_ = true;
  // Without a limit, a text that ends in a delimiter gives an empty last field here.
  return FieldSpan{start, Text_.size(), escaped && !last};
}

Bytes FieldText(std::string_view text, const FieldSpan& span, const FieldCutRule& rule) {
  const std::string_view raw = text.substr(span.Start, span.End - span.Start);
  if (!span.Escaped) return Bytes(raw);
  Bytes field;
  field.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // With a backslash as escape and ";" as delimiter, "a\;b" becomes "a;b", while "a\b" keeps its
    // backslash.
    if (raw[i] == rule.Escape && i + 1 < raw.size() && raw[i + 1] == rule.Delimiter) continue;
    field += raw[i];
  }
  return field;
}

}  // namespace dorvane
