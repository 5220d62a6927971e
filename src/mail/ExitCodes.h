#pragma once
// The process's exit codes, after sysexits.h, so that a script can tell whether trying
// again later may help (75) or the mail, the login or the input must change first.

#include "mail/SendOutcome.h"

namespace dorvane {

constexpr int kExitSent = 0;
constexpr int kExitUsage = 64;         // EX_USAGE: the command line itself is wrong
constexpr int kExitDataError = 65;     // EX_DATAERR: a sender or recipient refused before sending
constexpr int kExitNoInput = 66;       // EX_NOINPUT: a listed file missing or unreadable
constexpr int kExitNoHost = 68;        // EX_NOHOST: the server's name does not exist
constexpr int kExitUnavailable = 69;   // EX_UNAVAILABLE: the server refused for good (5xx)
constexpr int kExitIoError = 74;       // EX_IOERR: the batch's report or a dry run's message
                                       // could not be written
constexpr int kExitTempFail = 75;      // EX_TEMPFAIL: 4xx, a time limit, a lost or no connection
constexpr int kExitNoPermission = 77;  // EX_NOPERM: the server refused the credentials
constexpr int kExitConfig = 78;        // EX_CONFIG: the server field or a setting is unusable
// A send the user stopped by signal N exits 128 + N, as a shell reports a process ended
// by it: 130 for SIGINT (Ctrl+C), 143 for SIGTERM, 129 for SIGHUP.
constexpr int kExitSignalBase = 128;

int ExitCodeFor(FailureKind kind);

}  // namespace dorvane
