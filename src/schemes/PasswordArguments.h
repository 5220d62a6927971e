#pragma once
// Where the password of the mail string lies in the command-line parameters it is joined
// from, so the entry can overwrite it in the memory that ps shows.

#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "platform/ArgumentMemory.h"

namespace dorvane {

// The pieces of field 6 (the password) in the parameters, one per parameter it touches; the
// blanks that join parameters belong to no parameter and are left out. A "#" written as "\#"
// does not end a field. Empty when there is no password.
std::vector<platform::ArgumentSpan> PasswordSpans(std::span<const std::string_view> params);

}  // namespace dorvane
