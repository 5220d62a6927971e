/*
 * Finds which bytes of which parameters hold the wanted fields, by intersecting each field's range
 * in the joined string with each parameter's range. Callers that have already cut the string pass
 * its spans in; for the others it is joined and cut first.
 */
#include "mailstring/PasswordArguments.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/SecretText.h"
#include "mailstring/MailString.h"

namespace dorvane {

std::vector<platform::ArgumentSpan> FieldArgumentSpans(std::span<const std::string_view> params,
                                                       int first, int last) {
  Bytes joined = JoinParams(params);
  const std::vector<FieldSpan> fields = MailStringSpans(joined);
  // The joined copy holds the password too, so it is wiped once cut; the spans are plain offsets
  // and stay usable.
  WipeText(joined);
  return FieldArgumentSpans(params, fields, first, last);
}

// Lays each wanted field of the cut over the parameters it was joined from.
std::vector<platform::ArgumentSpan> FieldArgumentSpans(std::span<const std::string_view> params,
                                                       std::span<const FieldSpan> fields, int first,
                                                       int last) {
  std::vector<platform::ArgumentSpan> spans;
  std::size_t paramStart = 0;  // where parameter i begins in the joined string
  // For "a#b" and "c#d" the string is "a#b c#d" and field 1 covers offsets 2 to 5, end excluded:
  // parameter 1 gives offset 2, length 1, and parameter 2 gives offset 0, length 1.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::size_t paramEnd = paramStart + params[i].size();
    for (int field = first; field <= last && field < std::ssize(fields); ++field) {
      const std::size_t start = std::max(fields[field].Start, paramStart);
      const std::size_t end = std::min(fields[field].End, paramEnd);
      if (start < end) {
        spans.push_back({static_cast<std::int32_t>(i + 1), start - paramStart, end - start});
      }
    }
    // The extra one steps over the joining blank and must match JoinParams, or every later offset
    // would be off.
    paramStart = paramEnd + 1;
  }
  return spans;
}

std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params) {
  return FieldArgumentSpans(params, kPasswordField, kPasswordField);
}

std::vector<platform::ArgumentSpan> ShiftedSecretSpans(std::span<const std::string_view> params) {
  // The last field is inclusive, so kMailFieldCount takes in the uncut rest as well, where a shift
  // may have pushed the password.
  return FieldArgumentSpans(params, kLoginField, kMailFieldCount);
}

std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params,
                                                  std::span<const FieldSpan> spans) {
  return FieldArgumentSpans(params, spans, kPasswordField, kPasswordField);
}

std::vector<platform::ArgumentSpan> ShiftedSecretSpans(std::span<const std::string_view> params,
                                                       std::span<const FieldSpan> spans) {
  return FieldArgumentSpans(params, spans, kLoginField, kMailFieldCount);
}

}  // namespace dorvane
