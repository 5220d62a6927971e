#pragma once
// `dorvane --batch FILE`: sends the mail of every record of FILE ("-": standard input),
// each record one mail string (see BatchRecords.h). Consecutive mails to the same
// server with the same login and password share one connection (ConnectionReuse); with
// DORVANE_CONNECTIONS above 1, that many connections send at once (ConnectionPool.h). One
// line per mail goes to standard output (BatchReport.h), a reason line "mail N: ..." to
// standard error for each failure, and a summing-up line last; no box is shown. SIGINT,
// SIGTERM or SIGHUP stop the sending; every record that has come still gets its line.
// `--dry-run` makes the mails of its mail string, or of each record, the same way and
// writes their messages instead of sending them (BatchDryRun.h).

#include <string_view>

#include "mail/MailSettings.h"

namespace dorvane {

enum class BatchMode {
  kSend,
  // Each record's message on standard output, as it would be sent, after the line
  // "mail N: S bytes" (S the message's size, so that a reader can take exactly its bytes);
  // checked as before connecting, nothing sent.
  kDryRun,
};

// Runs the batch with the settings the entry read; gives the process's exit code.
// outputClosed: the process was started without standard output, so the report is lost
// from the start.
int RunBatch(std::string_view inputName, MailSettings settings, BatchMode mode = BatchMode::kSend,
             bool outputClosed = false);

}  // namespace dorvane
