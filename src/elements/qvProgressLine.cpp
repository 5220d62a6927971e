#include "elements/qvProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/TerminalText.h"

namespace dorvane {

namespace {

constexpr std::size_t kNameLimit = 32;  // bytes of the name shown, so the line fits 80 columns
constexpr std::string_view kSeparator = "...";

// The name of a progress text "name...NN%"; nothing when the text is no progress text.
std::optional<std::string_view> ProgressName(const TData& value) {
  if (!IsStr(value)) return std::nullopt;
  const std::string_view text = value.StrValue.View();
  const auto dots = text.rfind(kSeparator);
  if (!text.ends_with('%') || dots == std::string_view::npos) return std::nullopt;
  return text.substr(0, dots);
}

// A byte count in decimal units with one decimal: "950 B", "4.2 MB".
Bytes Amount(double bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
  }
  std::size_t unit = 0;
  bytes /= 1000;
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// "m:ss" or "h:mm:ss".
Bytes Duration(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// The name cut to the limit at a character boundary, with its control characters masked.
Bytes ShownName(std::string_view name) {
  if (name.size() > kNameLimit) {
    std::size_t cut = kNameLimit - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return Printable(name.substr(0, cut)) + "...";
  }
  return Printable(name);
}

double PullNumber(const TLink& point) {
  TData reply;
  PullOrBreak(reply, point);
  return reply.Kind == kBreak ? 0 : ToReal(reply);
}

}  // namespace

Bytes TQVProgressLine::Format(std::string_view name, double done, double total, double seconds) {
  const double percent = total > 0 ? std::floor(std::min(done, total) * 100 / total) : 100;
  char head[16];
  std::snprintf(head, sizeof head, "%3.0f%%", percent);
  Bytes line = ShownName(name) + "  " + head + "  " + Amount(done) + " of " + Amount(total);
  // A rate needs a moment of measuring before it means anything.
  if (seconds >= 0.2 && done > 0) {
    const double rate = done / seconds;
    line.append("  ").append(Amount(rate)).append("/s  ");
    line.append(Duration(std::max(0.0, total - done) / rate)).append(" left");
  }
  return line;
}

void TQVProgressLine::Show(TData& value, std::uint16_t /*index*/) {
  const std::optional<std::string_view> name = ProgressName(value);
  if (!name) {
    Wipe();
    State_ = TState::kIdle;
    return;
  }
  if (State_ == TState::kIdle) Begin();
  if (State_ == TState::kOff) return;
  const Clock::time_point now = Now();
  if (Drawn_ > 0 && now - LastDrawn_ < Interval) return;
  LastDrawn_ = now;
  const std::chrono::duration<double> elapsed = now - Started_;
  Draw(Format(*name, PullNumber(Done), PullNumber(Total), elapsed.count()));
}

void TQVProgressLine::End(TData& value, std::uint16_t /*index*/) {
  Wipe();
  State_ = TState::kIdle;
  ForwardValue(value, OnEnd);
}

// Decides once per upload whether to draw: as forced, else only for a person
// at a terminal and an upload large enough to take a while.
void TQVProgressLine::Begin() {
  const bool on = Forced.value_or(IsTerminal() && PullNumber(Total) >= MinTotal);
  State_ = on ? TState::kOn : TState::kOff;
  Started_ = Now();
}

// The line over the one before, padded so that none of the longer old line remains.
void TQVProgressLine::Draw(std::string_view text) {
  // Built front to back: prepending to a temporary ("\r" + text) makes GCC 12 warn of an
  // overlapping copy in optimised builds.
  Bytes line = "\r";
  line.append(text);
  if (text.size() < Drawn_) line.append(Drawn_ - text.size(), ' ');
  Drawn_ = std::max(Drawn_, text.size());
  Write(line);
}

void TQVProgressLine::Wipe() {
  if (Drawn_ == 0) return;
  Bytes blank = "\r";
  blank.append(Drawn_, ' ').append("\r");
  Write(blank);
  Drawn_ = 0;
}

}  // namespace dorvane
