/*
 * Turns each mail's result into one tab-separated line on standard output, with its warning and
 * reason going out through the progress object. A result enters the tally before anything is
 * written, so the exit code counts it even when its line is lost. Finish belongs last, since it
 * sums up what Mail and InputFailed have added.
 */
#include "batch/BatchReport.h"

#include <cstdio>
#include <string>

#include "base/TerminalText.h"
#include "mail/ExitCodes.h"
#include "platform/Terminal.h"

namespace dorvane {

Bytes BatchMailLine(std::uint64_t number, int exitCode, std::string_view boxText) {
  Bytes shown = Printable(boxText);
  // A tab inside the box text would split into an extra column, so "a\tb" is written as "a?b".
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
  // A permanent failure outranks temporary ones in whatever order they came: 75, 65, 69 gives 65,
  // while 0, 75 gives 75.
  if (FirstPermanent_ != 0) return FirstPermanent_;
  return AnyTemporary_ ? kExitTempFail : kExitSent;
}

Bytes BatchTally::Summary(std::string_view done) const {
  return std::to_string(Mails_) + (Mails_ == 1 ? " mail: " : " mails: ") + std::to_string(Sent_) +
         " " + Bytes(done) + ", " + std::to_string(Mails_ - Sent_) + " failed";
}

MailResult Failed(int code, std::string_view boxText, std::string_view reason) {
  return MailResult{code, Bytes(boxText), Bytes(reason), {}};
}

void BatchOutput::Mail(std::uint64_t number, const MailResult& result) {
  Tally_.Add(result.Code);
  if (!result.Warning.empty()) {
    Progress_.WriteLine("mail " + std::to_string(number) + ": " + Shown(result.Warning) + "\n");
  }
  if (result.Code != kExitSent) {
    Progress_.WriteLine(
        "mail " + std::to_string(number) + ": " +
        Shown(result.Reason.empty() ? "the mail was not sent" : std::string_view(result.Reason)) +
        "\n");
  }
  Report(BatchMailLine(number, result.Code, Masks_.Masked(result.BoxText)));
}

void BatchOutput::InputFailed(std::string_view reason) {
  Progress_.WriteLine("dorvane: " + Shown(reason) + "\n");
  // Raises the mail count too: one sent mail and then a failed read sum up as "2 mails: 1 sent, 1
  // failed".
  Tally_.Add(kExitNoInput);
}

int BatchOutput::Finish(int signal) {
  Progress_.WriteLine(Tally_.Summary() + "\n");
  // The user's stop outranks a lost report, which in turn outranks the mails' own codes.
  if (signal != 0) return kExitSignalBase + signal;
  return Lost_ ? kExitIoError : Tally_.ExitCode();
}

// Masked before it is made printable, so that no piece of a secret survives either.
Bytes BatchOutput::Shown(std::string_view text) const { return Printable(Masks_.Masked(text)); }

void BatchOutput::Report(const Bytes& line) {
  if (Lost_) return;
  Progress_.Wipe();  // standard output may be the same terminal
  // Flushed at once: a script reading the lines sees each mail as it ends.
  if (!OutputClosed_ && std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
      std::fflush(stdout) == 0) {
    return;
  }
  // Set on the first failed write, or at the first line when output was closed from the start;
  // later calls return early, so the notice appears once.
  Lost_ = true;
  Progress_.WriteLine(
      "dorvane: standard output cannot be written, so the lines of this mail and those "
      "after it are lost; the mails are still sent\n");
}

void WriteErrorLine(std::string_view line) {
  platform::WriteStandardError("dorvane: " + Printable(line) + "\n");
}

}  // namespace dorvane
