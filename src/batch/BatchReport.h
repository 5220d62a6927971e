#pragma once
// The outcome of a batch as a script reads it: one line per mail on standard output, a
// reason line for each failure and a summing-up line on standard error, and one exit code
// for the whole batch.

#include <cstdint>
#include <string_view>

#include "base/Bytes.h"
#include "batch/BatchProgress.h"
#include "mail/ExitCodes.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

// "<number>\t<exit code>\tMail status: <box text>" and a line end; the box text with its
// control characters, tabs included, shown as "?", so that the line keeps its columns.
Bytes BatchMailLine(std::uint64_t number, int exitCode, std::string_view boxText);

class BatchTally {
 public:
  void Add(int exitCode);

  std::uint64_t Mails() const { return Mails_; }
  std::uint64_t Sent() const { return Sent_; }
  // 0 when every mail was accepted, 75 when every failure was temporary, otherwise the
  // code of the first failure that was not.
  int ExitCode() const;
  // "100 mails: 98 sent, 2 failed", with done in the place of "sent"
  Bytes Summary(std::string_view done = "sent") const;

 private:
  std::uint64_t Mails_ = 0;
  std::uint64_t Sent_ = 0;
  int FirstPermanent_ = 0;
  bool AnyTemporary_ = false;
};

// What became of one mail: its exit code, the box text its line shows, why it failed
// (empty after a success), and a warning about it, if any.
struct MailResult {
  int Code = kExitSent;
  Bytes BoxText;
  Bytes Reason;
  Bytes Warning;
};

MailResult Failed(int code, std::string_view boxText, std::string_view reason);

// The lines of the batch, in input order, each written once its mail's outcome is
// settled, their texts through the run's masks. A report that cannot be written is said
// once on standard error; the mails go on, and the run ends with 74.
class BatchOutput {
 public:
  BatchOutput(BatchProgress& progress, const SecretMasks& masks, bool outputClosed)
      : Progress_(progress), Masks_(masks), OutputClosed_(outputClosed) {}

  void Mail(std::uint64_t number, const MailResult& result);
  // The reading of the input failed: counted as a failure of its own.
  void InputFailed(std::string_view reason);
  // The summing-up line and the batch's exit code; signal is the user's stop, if any.
  int Finish(int signal);

 private:
  Bytes Shown(std::string_view text) const;
  void Report(const Bytes& line);

  BatchProgress& Progress_;
  const SecretMasks& Masks_;
  BatchTally Tally_;
  bool OutputClosed_;
  bool Lost_ = false;
};

// One line of our own on standard error: "dorvane: " and the line made printable.
void WriteErrorLine(std::string_view line);

}  // namespace dorvane
