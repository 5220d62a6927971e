#include "mailstring/MailStringCheck.h"

#include <algorithm>
#include <optional>

#include "base/FieldCut.h"

namespace dorvane {
namespace {

constexpr std::string_view kShiftAdvice =
    "; a \"#\" inside a field must be written \\#, so the fields after it may have moved. "
    "Nothing was sent";

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// A blank between two words: blanks at the ends come from joining parameters.
bool HasInnerBlank(std::string_view text) {
  return TrimBlanksAndTabs(text).find(' ') != std::string_view::npos;
}

// The first listed file that does not exist, by the rule of the attachment list: names cut
// at "*", without blanks and tabs at their ends, empty ones skipped.
bool ListsMissingFile(std::string_view files, const MailStringFacts& facts) {
  if (!facts.FileExists) return false;
  FieldCutter cutter(files, FieldCutRule{'*'});
  while (const std::optional<FieldSpan> span = cutter.Next()) {
    const std::string_view name =
        TrimBlanksAndTabs(files.substr(span->Start, span->End - span->Start));
    if (!name.empty() && !facts.FileExists(name)) return true;
  }
  return false;
}

// The sign that says the fields moved, or nothing. A login never holds a line break or a
// tab; one with a blank inside is possible (some directory accounts have one), so it counts
// only together with a second sign.
std::optional<std::string_view> ShiftSign(const MailStringFields& fields,
                                          const MailStringFacts& facts) {
  const std::string_view login = fields.Field(kLoginField);
  if (std::any_of(login.begin(), login.end(), &IsControl)) {
    return "the login (field 5) holds a line break or another control character";
  }
  if (!HasInnerBlank(login)) return std::nullopt;
  if (fields.Field(kPasswordField).empty() && !facts.PasswordFromEnvironment) {
    return "the login (field 5) holds a blank and no password follows it";
  }
  if (ListsMissingFile(fields.Field(kFilesField), facts)) {
    return "the login (field 5) holds a blank and a listed file does not exist";
  }
  return std::nullopt;
}

}  // namespace

MailStringVerdict CheckMailString(const MailStringFields& fields, const MailStringFacts& facts) {
  MailStringVerdict verdict;
  if (fields.Count == 1) {
    verdict.Refusal = "the mail string has only 1 field; fields are separated by \"#\"";
    return verdict;
  }
  if (fields.HasTextAfterTenth()) {
    verdict.Refusal = kTooManyFieldsRefusal;
    return verdict;
  }
  if (const auto sign = ShiftSign(fields, facts)) {
    verdict.Refusal = "the mail string looks shifted: " + Bytes(*sign) + Bytes(kShiftAdvice);
    return verdict;
  }
  const bool noPassword = fields.Field(kPasswordField).empty() && !facts.PasswordFromEnvironment;
  if (!fields.Field(kLoginField).empty() && noPassword) {
    verdict.Warning =
        "a login (field 5) without a password: the mail is sent without logging in; give the "
        "password in field 6 or in DORVANE_PASSWORD";
  }
  return verdict;
}

}  // namespace dorvane
