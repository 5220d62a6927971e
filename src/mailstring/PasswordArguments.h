#pragma once
// Where the password of the mail string lies in the command-line parameters it is joined
// from, so the entry can overwrite it in the memory that ps shows.

#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/FieldCut.h"
#include "platform/ArgumentMemory.h"

namespace dorvane {

// The pieces of fields first to last of the mail string, found at fields in the string
// the parameters join into (MailStringSpans), in the parameters; the rest after the tenth field
// counts as field 10. The blanks that join parameters belong to no parameter.
std::vector<platform::ArgumentSpan> FieldArgumentSpans(std::span<const std::string_view> params,
                                                       std::span<const FieldSpan> fields, int first,
                                                       int last);

// The same, the parameters joined and cut here. Each piece lies in one parameter: a field
// that touches several gives one piece per parameter.
std::vector<platform::ArgumentSpan> FieldArgumentSpans(std::span<const std::string_view> params,
                                                       int first, int last);

// The pieces of field 6 (the password). A "#" written as "\#" does not end a field. Empty
// when there is no password.
std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params);
std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params,
                                                  std::span<const FieldSpan> spans);

// Every field from the login on: where the password may lie when a forgotten "\#" has
// shifted the fields.
std::vector<platform::ArgumentSpan> ShiftedSecretSpans(std::span<const std::string_view> params);
std::vector<platform::ArgumentSpan> ShiftedSecretSpans(std::span<const std::string_view> params,
                                                       std::span<const FieldSpan> spans);

}  // namespace dorvane
