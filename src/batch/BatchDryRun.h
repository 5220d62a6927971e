#pragma once
// The dry run: messages made as a send makes them, checked as before connecting, and
// written to standard output instead of being sent; no connection is made.

#include "batch/BatchRecords.h"
#include "mail/MailSettings.h"
#include "mailstring/MailIntake.h"

namespace dorvane {

// `dorvane --dry-run 'mail string'`: the message of the intake, as composed (before the
// transparency of DATA), on standard output. Gives 0, or the exit code of the failed
// check. The entry has cut and checked the string and shown its warning.
int DryRun(MailIntake& intake, MailSettings settings);

// `--dry-run --batch FILE`: each record's message after its line "mail N: S bytes"; the
// reason of a mail that fails and the summing-up on standard error, as a batch has them.
int WriteRecords(BatchRecordReader& reader, MailSettings settings);

}  // namespace dorvane
