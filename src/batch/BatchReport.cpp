#include "batch/BatchReport.h"

#include <string>

#include "base/TerminalText.h"
#include "mail/ExitCodes.h"

namespace dorvane {

Bytes BatchMailLine(std::uint64_t number, int exitCode, std::string_view boxText) {
  Bytes shown = Printable(boxText);
  for (char& c : shown) {
    if (c == '\t') c = '?';
  }
  Bytes line = std::to_string(number) + '\t' + std::to_string(exitCode) + "\tMail status";
  if (!shown.empty()) line += ": " + shown;
  return line + '\n';
}

void BatchTally::Add(int exitCode) {
  ++Mails_;
  if (exitCode == kExitSent) {
    ++Sent_;
  } else if (exitCode == kExitTempFail) {
    AnyTemporary_ = true;
  } else if (FirstPermanent_ == 0) {
    FirstPermanent_ = exitCode;
  }
}

int BatchTally::ExitCode() const {
  if (FirstPermanent_ != 0) return FirstPermanent_;
  return AnyTemporary_ ? kExitTempFail : kExitSent;
}

Bytes BatchTally::Summary(std::string_view done) const {
  return std::to_string(Mails_) + (Mails_ == 1 ? " mail: " : " mails: ") + std::to_string(Sent_) +
         " " + Bytes(done) + ", " + std::to_string(Mails_ - Sent_) + " failed";
}

}  // namespace dorvane
