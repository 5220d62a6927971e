#pragma once
// ProgressLine: one line on a terminal that follows an upload: the name of the file,
// percent, bytes sent, rate and time left, redrawn in place at most every Interval and
// wiped when the upload ends. Show takes the sender's progress texts ("name...NN%");
// any other text, and End, end the upload. Nothing is drawn when standard error is no
// terminal or the upload is small, unless Forced says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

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
  void End(TData& value, std::uint16_t index);

  // Properties.
  double MinTotal = 1000000;                // smaller uploads draw nothing
  std::chrono::milliseconds Interval{100};  // between two drawings at least
  std::optional<bool> Forced;               // set: drawn (true) or not, whatever else
  std::function<void(std::string_view)> Write = platform::WriteStandardError;
  std::function<bool()> IsTerminal = platform::StandardErrorIsTerminal;
  std::function<Clock::time_point()> Now = Clock::now;

  // The line for a state of the upload: name, percent, bytes, rate and time left.
  static Bytes Format(std::string_view name, double done, double total, double seconds);

 private:
  enum class TState { kIdle, kOff, kOn };

  void Begin();
  void Draw(std::string_view text);
  void Wipe();

  TState State_ = TState::kIdle;
  Clock::time_point Started_{};
  Clock::time_point LastDrawn_{};
  std::size_t Drawn_ = 0;  // the length of the line on the terminal; 0 when none
};

}  // namespace dorvane
