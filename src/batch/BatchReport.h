#pragma once
// The outcome of a batch as a script reads it: one line per mail on standard output, a
// summing-up line, and one exit code for the whole batch.

#include <cstdint>
#include <string_view>

#include "base/Bytes.h"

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

}  // namespace dorvane
