#pragma once
// The mail string: the command-line parameters joined with one blank between each two, cut
// at every "#" into ten fields; "\#" is a "#" inside a field. Whatever follows the tenth
// field is kept uncut, so that a string with text after it can be refused. The main scheme,
// the password masking of the command line and the batch records all cut by this rule; the
// entry cuts the command line once and hands the pieces to each of them.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/FieldCut.h"

namespace dorvane {

// The fields by number, as the usage text counts them (the server is field 0).
enum MailField : int {
  kServerField = 0,
  kSenderField,
  kRecipientsField,
  kSubjectField,
  kBodyField,
  kLoginField,
  kPasswordField,
  kFailureTextField,
  kSuccessTextField,
  kFilesField,
  kMailFieldCount
};

constexpr char kFieldDelimiter = '#';
constexpr char kFieldEscape = '\\';
// The ten fields and, uncut, the rest: a long run of "#" makes no more than eleven pieces.
constexpr FieldCutRule kMailStringRule{kFieldDelimiter, kFieldEscape, kMailFieldCount + 1};

// The parameters as the intake joins them: one blank between each two.
Bytes JoinParams(std::span<const std::string_view> params);

// The pieces of a mail string where they lie in it: the fields, then the rest, if any.
std::vector<FieldSpan> MailStringSpans(std::string_view text);

struct MailStringFields {
  std::array<Bytes, kMailFieldCount> Fields;  // escapes dropped; missing fields empty
  int Count = 0;                              // fields the string holds, at most ten
  bool HasRest = false;                       // a "#" ended the tenth field
  Bytes Rest;                                 // what followed it, as it stands

  std::string_view Field(MailField field) const { return Fields[field]; }
  // Text after the tenth field: a "#" forgotten in front of an earlier "#" shifted it.
  bool HasTextAfterTenth() const;
};

MailStringFields ParseMailString(std::string_view text);
// The same from the pieces MailStringSpans found in text, for a reader that needs both.
MailStringFields ParseMailString(std::string_view text, std::span<const FieldSpan> spans);

// The file list (field 9) cut at "*": each name without blanks and tabs at its ends, empty
// ones skipped. The check of a string and the intake of a mail list the files by it.
std::vector<std::string_view> ListedFileNames(std::string_view field);

}  // namespace dorvane
