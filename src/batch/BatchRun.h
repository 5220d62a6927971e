#pragma once
// `dorvane --batch FILE`: sends the mail of every record of FILE ("-": standard input),
// each record one mail string (see BatchRecords.h). Consecutive mails to the same
// server with the same login and password share one connection. One line per mail goes
// to standard output (BatchReport.h), a reason line "mail N: ..." to standard error for
// each failure, and a summing-up line last; no box is shown. SIGINT, SIGTERM or SIGHUP
// stop the sending; every record that has come still gets its line.

#include <string_view>

namespace dorvane {

// Runs the batch; gives the process's exit code. outputClosed: the process was started
// without standard output, so the report is lost from the start.
int RunBatch(std::string_view inputName, bool outputClosed = false);

}  // namespace dorvane
