/*
 * Cutting happens in two stages: MailStringSpans records where the pieces lie, then
 * ParseMailString copies them out and unescapes the fields. Spans are offsets, so they fit only
 * the text they were found in.
 */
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
  // A rest such as "##" holds no text, but a single blank in it already counts.
  return HasRest && Rest.find_first_not_of(kFieldDelimiter) != Bytes::npos;
}

MailStringFields ParseMailString(std::string_view text) {
  return ParseMailString(text, MailStringSpans(text));
}

MailStringFields ParseMailString(std::string_view text, std::span<const FieldSpan> spans) {
  MailStringFields parsed;
  for (const FieldSpan& span : spans) {
    if (parsed.Count < kMailFieldCount) {
      parsed.Fields[parsed.Count++] = FieldText(text, span, kMailStringRule);
    } else {
      // The cut rule gives at most eleven pieces, so this branch runs at most once and Rest is not
      // overwritten.
      parsed.HasRest = true;
      parsed.Rest = Bytes(text.substr(span.Start, span.End - span.Start));
    }
  }
  return parsed;
}

// The names are views into field, so its bytes must outlive the returned list.
std::vector<std::string_view> ListedFileNames(std::string_view field) {
  std::vector<std::string_view> names;
  FieldCutter cutter(field, FieldCutRule{'*'});
  while (const std::optional<FieldSpan> span = cutter.Next()) {
    const std::string_view name =
        TrimBlanksAndTabs(field.substr(span->Start, span->End - span->Start));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace dorvane
