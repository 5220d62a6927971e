#pragma once
// The checks a mail string passes before anything is printed or sent. A "#" forgotten in
// front of a "#" inside the subject or the body shifts every later field: the body is cut,
// the password slides into the failure text, the success text into the file list. Such a
// string is refused with a line that names no field, since any field may be the password.
// Signs too weak to refuse a string alone still say that its fields may have moved: a
// failure before the server is reached then shows no text of the fields from the login on.
// Pure: the facts it needs from the outside come in as values, so a batch of records can
// be checked one by one.

#include <functional>
#include <string_view>

#include "base/Bytes.h"
#include "mailstring/MailString.h"
#include "platform/File.h"

namespace dorvane {

// What the check needs besides the fields.
struct MailStringFacts {
  bool PasswordFromEnvironment = false;  // DORVANE_PASSWORD holds a password
  // What opening a listed file for reading gives; a listed name that cannot be opened is
  // a sign of a shift, alone when it reads like a text rather than a path.
  std::function<platform::FileOpenStatus(std::string_view name)> FileStatus;
};

struct MailStringVerdict {
  Bytes Refusal;  // why the string must not be used (exit 64); empty when it may be sent
  Bytes Warning;  // a line to show before sending, such as a login without a password
  // A sign of a shift, too weak to refuse the string: should the mail fail before the
  // server is reached, no text of fields 5 to 9 is shown (the failure box stays empty).
  bool ShiftSuspected = false;
};

// The refusal of a string with text after its tenth field, shared with the main scheme.
constexpr std::string_view kTooManyFieldsRefusal =
    "the mail string has more than 10 fields; write \\# for a \"#\" inside a field";

MailStringVerdict CheckMailString(const MailStringFields& fields, const MailStringFacts& facts);

}  // namespace dorvane
