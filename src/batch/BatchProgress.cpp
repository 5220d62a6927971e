#include "batch/BatchProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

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

BatchProgress::BatchProgress(bool on, std::optional<std::uint64_t> total)
    : On_(on), Total_(total) {}

void BatchProgress::Mail(std::uint64_t number) {
  Number_ = number;
  AttachmentBytes_ = 0;
  Draw();
}

void BatchProgress::AttachmentBytes(std::uint64_t bytes) {
  AttachmentBytes_ = bytes;
  Draw();
}

void BatchProgress::WriteLine(std::string_view line) {
  Wipe();
  Write(line);
}

void BatchProgress::Wipe() {
  if (Drawn_ == 0) return;
  Write("\r" + Bytes(Drawn_, ' ') + "\r");
  Drawn_ = 0;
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
  const Bytes line = Format(Number_, Total_, rate, AttachmentBytes_);
  // Blanks over what a longer line left behind.
  const std::size_t shown = line.size();
  Write("\r" + line + (Drawn_ > shown ? Bytes(Drawn_ - shown, ' ') : Bytes()));
  Drawn_ = std::max(Drawn_, shown);
}

}  // namespace dorvane
