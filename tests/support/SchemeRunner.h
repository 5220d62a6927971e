#pragma once
// Runs the main scheme's intake on a list of parameters and reads back what it stored,
// through the same data points the mailer and the message boxes read.

#include <array>
#include <vector>

#include "runtime/TData.h"

namespace dorvane::testing {

struct TStoredMail {
  // Fields 0 to 8 as text: server, sender, recipients, subject, body, login, password,
  // failure text, success text.
  std::array<Bytes, 9> Fields;
  std::vector<Bytes> Attachments;  // the names the mailer reads, in order
  bool MailerReached = false;      // the field walk ended in the mailer's Send
  int ExitCode = 0;                // the scheme's exit code (1 here when the mail was not refused)
  Bytes UsageLine;                 // what the usage box showed, as "caption: text"
};

// Builds the main scheme, stops it before the mailer, and runs the intake on params, cut
// as the entry cuts them.
// No mail goes out and no usage line is printed.
TStoredMail RunIntake(const std::vector<Bytes>& params);

}  // namespace dorvane::testing
