#include "batch/BatchProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/TerminalText.h"

namespace dorvane {

Bytes BatchProgress::Format(std::uint64_t number, std::optional<std::uint64_t> total,
                            double mailsPerSecond, std::uint64_t attachmentBytes) {
  Bytes line = "mail " + std::to_string(number);
  if (total) line += " of " + std::to_string(*total);
  char text[48];
  if (mailsPerSecond >= 0) {
    std::snprintf(text, sizeof text, ", %.1f mails/s", mailsPerSecond);
    line += text;
  }
  if (attachmentBytes > 0) {
    if (attachmentBytes < 1000) {
      line += ", " + std::to_string(attachmentBytes) + " B of files sent";
    } else {
      std::snprintf(text, sizeof text, ", %.1f MB of files sent",
                    static_cast<double>(attachmentBytes) / 1e6);
      line += text;
    }
  }
  return line;
}

BatchProgress::BatchProgress(bool on, std::optional<std::uint64_t> total, bool waits)
    : On_(on), Waits_(waits), Total_(total) {}

std::size_t BatchProgress::Room() const {
  const std::size_t columns = Width ? Width() : 0;
  return (columns > 1 ? columns : 80) - 1;
}

void BatchProgress::Mail(std::uint64_t number) {
  Number_ = number;
  AttachmentBytes_ = 0;
  Draw();
}

void BatchProgress::AttachmentBytes(std::uint64_t bytes) {
  AttachmentBytes_ = bytes;
  Draw();
}

void BatchProgress::Waiting(std::string_view line) {
  if (!Waits_) return;
  const std::size_t room = Room();
  Bytes text = "mail ";
  text.append(std::to_string(Number_)).append(": ").append(Printable(line));
  // A line as wide as the terminal would wrap, and the next redraw would leave it behind.
  if (Columns(text, CharacterColumns) > room) {
    text = Bytes(FirstColumns(text, room > 3 ? room - 3 : room, CharacterColumns));
    if (room > 3) text += "...";
  }
  Put(text);
  WaitDrawn_ = true;
}

void BatchProgress::WaitOver() {
  if (!WaitDrawn_) return;
  Wipe();
  LastDrawn_.reset();  // the progress line comes back at once
  Draw();
}

void BatchProgress::WriteLine(std::string_view line) {
  Wipe();
  Write(line);
}

void BatchProgress::Wipe() {
  if (Drawn_ == 0) return;
  Bytes blank = "\r";
  blank.append(std::min(Drawn_, Room()), ' ').append("\r");
  Write(blank);
  Drawn_ = 0;
  WaitDrawn_ = false;
}

void BatchProgress::Draw() {
  if (!On_) return;
  const Clock::time_point now = Now();
  if (!Started_) Started_ = now;
  if (LastDrawn_ && now - *LastDrawn_ < Interval) return;
  LastDrawn_ = now;
  // The rate of the mails done so far, once there is a moment to measure it over.
  const double seconds = std::chrono::duration<double>(now - *Started_).count();
  const double rate =
      Number_ > 1 && seconds > 0.2 ? static_cast<double>(Number_ - 1) / seconds : -1;
  Put(Format(Number_, Total_, rate, AttachmentBytes_));
}

// The padding stops short of the last column, where it would wrap on a terminal made
// narrower since the longer line was drawn.
void BatchProgress::Put(std::string_view text) {
  const std::size_t shown = Columns(text, CharacterColumns);
  const std::size_t cover = std::min(Drawn_, Room());
  Bytes line = "\r";
  line.append(text);
  if (cover > shown) line.append(cover - shown, ' ');
  Drawn_ = std::max(cover, shown);
  WaitDrawn_ = false;
  Write(line);
}

}  // namespace dorvane
