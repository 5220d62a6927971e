#pragma once
// ProgressLine: one line on a terminal that follows an upload: the name of the file,
// percent, bytes sent, rate and time left, redrawn in place at most every Interval and
// wiped when the upload ends. The line fits the terminal's width as it is at each
// redraw: the name is shortened and parts are dropped from the right, so it never wraps.
// Show takes the sender's progress texts ("name...NN%"); once the last of them has come
// the line says that the server is awaited, until End. Before that, any other text ends
// the upload too. Nothing is drawn when standard error is no terminal or the upload is
// small, unless Forced says otherwise.
// Wait takes the sender's line about a reply long in coming ("waiting for the server's
// reply to DATA: 12 s of 120 s") and draws it in the same place, until a NULL says the
// wait is over; only on a terminal, and not when Forced is false.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/TerminalText.h"
#include "platform/Terminal.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Points.
  TLink Done;   // data: the bytes sent so far, as a number
  TLink Total;  // data: the bytes of the whole upload, as a number
  TLink OnEnd;  // output: the value End received, after the line is wiped
  void Show(TData& value, std::uint16_t index);
  void Wait(TData& value, std::uint16_t index);
  void End(TData& value, std::uint16_t index);

  // Properties.
  double MinTotal = 1000000;                // smaller uploads draw nothing
  std::chrono::milliseconds Interval{100};  // between two drawings at least
  std::optional<bool> Forced;               // set: drawn (true) or not, whatever else
  std::function<void(std::string_view)> Write = platform::WriteStandardError;
  std::function<bool()> IsTerminal = platform::StandardErrorIsTerminal;
  // The terminal's columns now; 0 when unknown, taken as 80.
  std::function<std::size_t()> Width = platform::StandardErrorColumns;
  // The columns the terminal gives a character.
  CharacterWidth CharacterColumns = platform::CharacterColumns;
  std::function<Clock::time_point()> Now = Clock::now;

  // The line for a state of the upload: name, percent, bytes, rate and time left, in at
  // most columns - 1 columns (the last one stays free, so the cursor never wraps); 0
  // columns: no limit.
  static Bytes Format(std::string_view name, double done, double total, double seconds,
                      std::size_t columns = 0, CharacterWidth width = platform::CharacterColumns);

  // Shown once the last byte is sent, until the server's reply ends the upload.
  static constexpr std::string_view kWaiting = "waiting for the server to accept the message";

 private:
  enum class TState { kIdle, kOff, kOn, kWaiting };

  void Begin();
  std::size_t TerminalColumns() const;
  void Draw(std::string_view text);
  void Wipe();

  TState State_ = TState::kIdle;
  bool WaitDrawn_ = false;  // the line on the terminal is Wait's
  Clock::time_point Started_{};
  Clock::time_point LastDrawn_{};
  std::size_t Drawn_ = 0;  // the columns of the line on the terminal; 0 when none
};

}  // namespace dorvane
