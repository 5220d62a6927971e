#include "mailstring/MailString.h"

namespace dorvane {

Bytes JoinParams(std::span<const std::string_view> params) {
  Bytes text;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) text += ' ';
    text.append(params[i]);
  }
  return text;
}

std::vector<FieldSpan> MailStringSpans(std::string_view text) {
  std::vector<FieldSpan> spans;
  FieldCutter cutter(text, kMailStringRule);
  while (const std::optional<FieldSpan> span = cutter.Next()) spans.push_back(*span);
  return spans;
}

bool MailStringFields::HasTextAfterTenth() const {
  return HasRest && Rest.find_first_not_of(kFieldDelimiter) != Bytes::npos;
}

MailStringFields ParseMailString(std::string_view text) {
  MailStringFields parsed;
  for (const FieldSpan& span : MailStringSpans(text)) {
    if (parsed.Count < kMailFieldCount) {
      parsed.Fields[parsed.Count++] = FieldText(text, span, kMailStringRule);
    } else {
      parsed.HasRest = true;
      parsed.Rest = Bytes(text.substr(span.Start, span.End - span.Start));
    }
  }
  return parsed;
}

}  // namespace dorvane
