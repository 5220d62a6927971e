#include "mailstring/MailStringCheck.h"

#include <algorithm>
#include <optional>
#include <string>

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

// A file's name as a user writes one holds a "." (an extension) or a folder; a word such
// as "Sent" is rather a text that a shift moved into the list.
bool ReadsLikeText(std::string_view name) {
  return name.find_first_of("./\\") == std::string_view::npos;
}

// What the listed files tell: whether one cannot be opened, and whether one that does
// not exist reads like a text.
struct ListedFiles {
  bool Unopenable = false;
  bool MissingText = false;
};

ListedFiles LookAtFiles(std::string_view files, const MailStringFacts& facts) {
  ListedFiles seen;
  if (!facts.FileStatus) return seen;
  for (const std::string_view name : ListedFileNames(files)) {
    const platform::FileOpenStatus status = facts.FileStatus(name);
    if (status == platform::FileOpenStatus::kOpened) continue;
    seen.Unopenable = true;
    if (status == platform::FileOpenStatus::kMissing && ReadsLikeText(name)) {
      seen.MissingText = true;
    }
  }
  return seen;
}

// A sign too weak to refuse a string alone, or nothing: a login with a blank inside
// (some directory accounts have one), or a blank right before a "#" that ends a text
// field, where the "#" of "Invoice #123" or "Order #42" stands.
std::optional<Bytes> WeakSign(const MailStringFields& fields) {
  if (HasInnerBlank(fields.Field(kLoginField))) return Bytes("the login (field 5) holds a blank");
  for (int field = kSubjectField; field < kFilesField && field + 1 < fields.Count; ++field) {
    if (fields.Field(static_cast<MailField>(field)).ends_with(' ')) {
      return "a blank stands right before the \"#\" that ends field " + std::to_string(field);
    }
  }
  return std::nullopt;
}

// The sign that says the fields moved, or nothing. A login never holds a line break or a
// tab; a listed file that does not exist and has no "." nor folder in its name is a text
// moved there; a weak sign counts together with a second one.
std::optional<Bytes> ShiftSign(const MailStringFields& fields, const MailStringFacts& facts,
                               const std::optional<Bytes>& weak) {
  const std::string_view login = fields.Field(kLoginField);
  if (std::any_of(login.begin(), login.end(), &IsControl)) {
    return Bytes("the login (field 5) holds a line break or another control character");
  }
  const ListedFiles files = LookAtFiles(fields.Field(kFilesField), facts);
  if (files.MissingText) {
    return Bytes(
        "a listed file does not exist and its name reads like a text, not a path (no \".\", "
        "\"/\" or \"\\\"; a file of such a name is given as ./NAME)");
  }
  if (!weak) return std::nullopt;
  if (HasInnerBlank(login) && fields.Field(kPasswordField).empty() &&
      !facts.PasswordFromEnvironment) {
    return Bytes("the login (field 5) holds a blank and no password follows it");
  }
  if (files.Unopenable) return *weak + " and a listed file cannot be opened";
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
  const std::optional<Bytes> weak = WeakSign(fields);
  if (const std::optional<Bytes> sign = ShiftSign(fields, facts, weak)) {
    verdict.Refusal = "the mail string looks shifted: " + *sign + Bytes(kShiftAdvice);
    return verdict;
  }
  verdict.ShiftSuspected = weak.has_value();
  const bool noPassword = fields.Field(kPasswordField).empty() && !facts.PasswordFromEnvironment;
  if (!fields.Field(kLoginField).empty() && noPassword) {
    verdict.Warning =
        "a login (field 5) without a password: the mail is sent without logging in; give the "
        "password in field 6 or in DORVANE_PASSWORD";
  }
  return verdict;
}

}  // namespace dorvane
