#pragma once
// `dorvane --batch FILE`: sends the mail of every record of FILE ("-": standard input),
// each record one mail string (see BatchRecords.h). Consecutive mails to the same
// server with the same login and password share one connection. One line per mail goes
// to standard output (BatchReport.h), a reason line "mail N: ..." to standard error for
// each failure, and a summing-up line last; no box is shown.

#include <string_view>

namespace dorvane {

// Runs the batch; gives the process's exit code.
int RunBatch(std::string_view inputName);

}  // namespace dorvane
