#include "batch/BatchItem.h"

#include <utility>

#include "mail/ExitCodes.h"
#include "mail/MailSubmission.h"
#include "mailstring/MailStringCheck.h"

namespace dorvane {

namespace {

// A record refused before it is sent: the reasons name no field, which may hold the
// password.
constexpr std::string_view kTooLong =
    "the record is longer than 2 MiB (2097152 bytes), the most a mail string may hold";
constexpr std::string_view kJoinedRecords =
    "the record has more than 10 fields and looks like several mail strings on one line; "
    "records are separated by line ends or NUL bytes, not by \";\" or blanks";
constexpr std::string_view kNulInLine =
    "a NUL byte inside a line: the input mixes lines and NUL-separated records, so "
    "nothing after it is read";

// Cuts the record into the mail's fields and checks them; a failure when the record
// cannot be a mail as it stands. A refused string shows no box text: its failure text
// may be the password. warning gets what the check says of a string it lets pass.
std::optional<MailResult> PrepareRecord(const BatchRecord& record, const SecretText& password,
                                        MailIntake& mail, Bytes& warning) {
  switch (record.Problem) {
    case RecordProblem::kNone:
      break;
    case RecordProblem::kTooLong:
      return Failed(kExitUsage, {}, kTooLong);
    case RecordProblem::kNulInLine:
      return Failed(kExitUsage, {}, kNulInLine);
  }
  mail.Fields = ParseMailString(record.Text);
  MailStringFacts facts;
  facts.PasswordFromEnvironment = !password.empty();
  facts.FileStatus = ListedFileStatus;
  MailStringVerdict verdict = CheckMailString(mail.Fields, facts);
  if (mail.Fields.HasTextAfterTenth() && LooksLikeJoinedRecords(record.Text)) {
    return Failed(kExitUsage, {}, kJoinedRecords);
  }
  if (!verdict.Refusal.empty()) return Failed(kExitUsage, {}, verdict.Refusal);
  warning = std::move(verdict.Warning);
  mail.ShiftSuspected = verdict.ShiftSuspected;
  return PrepareIntake(mail, password);
}

}  // namespace

std::optional<MailResult> PrepareIntake(MailIntake& mail, const SecretText& password) {
  mail.Read(password);
  const std::string_view failureText = mail.FailureText(false);
  if (const SubmissionResult checked = MailSubmission::CheckEnvelope(mail.Mail.Message.Envelope);
      !checked.Succeeded()) {
    return Failed(ExitCodeFor(checked.Kind), failureText, checked.Reason);
  }
  if (const SubmissionResult opened = MailSubmission::OpenAttachments(mail.Mail.Files);
      !opened.Succeeded()) {
    return Failed(ExitCodeFor(opened.Kind), failureText, opened.Reason);
  }
  return std::nullopt;
}

std::optional<BatchItem> ReadItem(BatchRecordReader& reader, const SecretText& password) {
  std::optional<BatchRecord> record = reader.Next();
  if (!record) return std::nullopt;
  BatchItem item;
  item.Number = record->Number;
  item.Refused = PrepareRecord(*record, password, *item.Mail, item.Warning);
  WipeText(record->Text);
  return item;
}

}  // namespace dorvane
