#pragma once
// The progress of a batch on a terminal: one line, "mail 37 of 1000, 12.4 mails/s" (the
// total only when it is known) and the bytes of the current mail's files sent so far,
// redrawn in place at most every Interval and wiped before any other line is written.
// While a reply is long in coming the line says so instead, "mail 37: waiting for the
// server's reply to DATA: 12 s of 120 s", fitted to the terminal's width.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "base/TerminalText.h"
#include "platform/Terminal.h"

namespace dorvane {

class BatchProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // The line for a state of the batch; mailsPerSecond below 0 leaves the rate out.
  static Bytes Format(std::uint64_t number, std::optional<std::uint64_t> total,
                      double mailsPerSecond, std::uint64_t attachmentBytes);

  // Draws nothing unless on is true; the line about a wait only when waits is true.
  BatchProgress(bool on, std::optional<std::uint64_t> total, bool waits = false);
  ~BatchProgress() { Wipe(); }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // A new mail begins.
  void Mail(std::uint64_t number);
  // The bytes of the current mail's files sent so far.
  void AttachmentBytes(std::uint64_t bytes);
  // The sender's line about a reply long in coming, redrawn at each call.
  void Waiting(std::string_view line);
  // The wait is over: the progress line again, if there is one.
  void WaitOver();
  // Writes a line of its own to standard error, the progress line wiped first.
  void WriteLine(std::string_view line);
  void Wipe();

  std::chrono::milliseconds Interval{100};
  std::function<void(std::string_view)> Write = platform::WriteStandardError;
  std::function<Clock::time_point()> Now = Clock::now;
  // The terminal's columns now; 0 when unknown, taken as 80.
  std::function<std::size_t()> Width = platform::StandardErrorColumns;
  CharacterWidth CharacterColumns = platform::CharacterColumns;

 private:
  void Draw();
  // The text over the line before, padded so that nothing of a longer one remains.
  void Put(std::string_view text);
  // The columns a line may take: all but the terminal's last.
  std::size_t Room() const;

  bool On_;
  bool Waits_;
  bool WaitDrawn_ = false;
  std::optional<std::uint64_t> Total_;
  std::uint64_t Number_ = 0;
  std::uint64_t AttachmentBytes_ = 0;
  std::optional<Clock::time_point> Started_;
  std::optional<Clock::time_point> LastDrawn_;
  std::size_t Drawn_ = 0;  // the columns of the line on the terminal; 0 when none
};

}  // namespace dorvane
