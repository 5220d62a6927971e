#include "elements/qvProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/TerminalText.h"

namespace dorvane {

namespace {

constexpr std::size_t kNameLimit = 32;     // bytes of the name shown at most
constexpr std::size_t kShortestName = 12;  // columns the name keeps before parts are dropped
constexpr std::size_t kDefaultColumns = 80;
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
// Its width does not matter here: the line is fitted to the terminal afterwards.
Bytes ShownName(std::string_view name) {
  if (name.size() > kNameLimit) {
    std::size_t cut = kNameLimit - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return Printable(name.substr(0, cut)) + "...";
  }
  return Printable(name);
}

// A shown text in at most columns columns, its end replaced by "..." when it is cut.
Bytes FitText(std::string_view text, std::size_t columns, CharacterWidth width) {
  if (Columns(text, width) <= columns) return Bytes(text);
  if (columns <= kSeparator.size()) return Bytes(FirstColumns(text, columns, width));
  std::string_view kept = FirstColumns(text, columns - kSeparator.size(), width);
  while (kept.ends_with(' ')) kept.remove_suffix(1);
  return Bytes(kept) + Bytes(kSeparator);
}

// Whether a progress text is the last of the upload. The sender reports a file's
// "100%" with the piece that rounds to it and no text after it, so that text, with at
// most half a percent of the whole upload left, stands for the end as well.
bool IsLastText(std::string_view text, double done, double total) {
  return done >= total || (text.ends_with("...100%") && total - done <= total / 200);
}

double PullNumber(const TLink& point) {
  TData reply;
  PullOrBreak(reply, point);
  return reply.Kind == kBreak ? 0 : ToReal(reply);
}

}  // namespace

Bytes TQVProgressLine::Format(std::string_view name, double done, double total, double seconds,
                              std::size_t columns, CharacterWidth width) {
  const double percent = total > 0 ? std::floor(std::min(done, total) * 100 / total) : 100;
  char head[16];
  std::snprintf(head, sizeof head, "  %3.0f%%", percent);
  // The parts after the name, the least needed last.
  std::vector<Bytes> parts = {head, "  " + Amount(done) + " of " + Amount(total)};
  // A rate needs a moment of measuring before it means anything.
  if (seconds >= 0.2 && done > 0) {
    const double rate = done / seconds;
    parts.push_back("  " + Amount(rate) + "/s");
    parts.push_back("  " + Duration(std::max(0.0, total - done) / rate) + " left");
  }
  const Bytes shownName = ShownName(name);
  if (columns == 0) {
    Bytes line = shownName;
    for (const Bytes& part : parts) line += part;
    return line;
  }
  const std::size_t room = columns - 1;
  // The name gives way first, down to a few characters; then parts go from the right.
  const std::size_t shortestName = std::min<std::size_t>(Columns(shownName, width), kShortestName);
  for (std::size_t kept = parts.size(); kept > 0; --kept) {
    Bytes tail;
    for (std::size_t i = 0; i < kept; ++i) tail += parts[i];
    const std::size_t tailColumns = Columns(tail, width);
    if (tailColumns + shortestName <= room) {
      return FitText(shownName, room - tailColumns, width) + tail;
    }
  }
  // Too narrow even for a short name: the percent alone, as far as it fits.
  std::string_view percentOnly = head;
  percentOnly.remove_prefix(percentOnly.find_first_not_of(' '));
  return FitText(percentOnly, room, width);
}

void TQVProgressLine::Show(TData& value, std::uint16_t /*index*/) {
  const std::optional<std::string_view> name = ProgressName(value);
  if (State_ == TState::kWaiting) return;  // only the server's reply ends the wait
  if (!name) {
    Wipe();
    State_ = TState::kIdle;
    return;
  }
  if (State_ == TState::kIdle) Begin();
  if (State_ == TState::kOff) return;
  const double done = PullNumber(Done);
  const double total = PullNumber(Total);
  if (IsLastText(value.StrValue.View(), done, total)) {
    State_ = TState::kWaiting;
    Draw(FitText(kWaiting, TerminalColumns() - 1, CharacterColumns));
    return;
  }
  const Clock::time_point now = Now();
  if (Drawn_ > 0 && now - LastDrawn_ < Interval) return;
  LastDrawn_ = now;
  const std::chrono::duration<double> elapsed = now - Started_;
  Draw(Format(*name, done, total, elapsed.count(), TerminalColumns(), CharacterColumns));
}

// The sender says when to redraw (about once a second), and a NULL ends the wait. A wait
// comes between two steps of the sender, never inside an upload, so the line it leaves
// is wiped, not redrawn.
void TQVProgressLine::Wait(TData& value, std::uint16_t /*index*/) {
  if (!IsStr(value)) {
    if (WaitDrawn_) Wipe();
    return;
  }
  if (!Forced.value_or(true) || !IsTerminal()) return;
  Draw(FitText(Printable(value.StrValue.View()), TerminalColumns() - 1, CharacterColumns));
  WaitDrawn_ = true;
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

std::size_t TQVProgressLine::TerminalColumns() const {
  const std::size_t columns = Width ? Width() : 0;
  return columns > 1 ? columns : kDefaultColumns;
}

// The line over the one before, padded so that none of the longer old line remains; the
// padding stops short of the last column, where it would wrap on a terminal made narrower.
void TQVProgressLine::Draw(std::string_view text) {
  const std::size_t room = TerminalColumns() - 1;
  const std::size_t width = Columns(text, CharacterColumns);
  const std::size_t cover = std::min(Drawn_, room);
  // Built front to back: prepending to a temporary ("\r" + text) makes GCC 12 warn of an
  // overlapping copy in optimised builds.
  Bytes line = "\r";
  line.append(text);
  if (width < cover) line.append(cover - width, ' ');
  Drawn_ = std::max(cover, width);
  WaitDrawn_ = false;
  Write(line);
}

void TQVProgressLine::Wipe() {
  if (Drawn_ == 0) return;
  Bytes blank = "\r";
  blank.append(std::min(Drawn_, TerminalColumns() - 1), ' ').append("\r");
  Write(blank);
  Drawn_ = 0;
  WaitDrawn_ = false;
}

}  // namespace dorvane
