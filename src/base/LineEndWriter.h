#pragma once
// Writes a text with every line end (CR LF, a bare CR or a bare LF) as CR LF. The message
// composer uses it for a text body, which goes out in canonical form; the DATA stream
// uses it with LeadingDots::kDoubled, so that a "." that starts a line is doubled and no
// line of the message can end it early (RFC 5321 4.5.2).
// Bytes that need no change go to the sink as they came, without a copy: a text that is
// already in CR LF lines passes with one write per call.

#include <string_view>

#include "base/ByteSink.h"

namespace dorvane {

enum class LeadingDots { kAsTheyAre, kDoubled };

class LineEndWriter final : public ByteSink {
 public:
  explicit LineEndWriter(ByteSink& out, LeadingDots dots = LeadingDots::kAsTheyAre)
      : Out_(out), Dots_(dots) {}

  // Takes the next piece of the text, cut anywhere (a CR ending one piece and an LF
  // starting the next make one line end). A CR at the end of the piece is held until the
  // next byte shows what follows it.
  void Write(std::string_view text) override;
  bool Broken() const override { return Out_.Broken(); }

  // Ends the text where it ends: a held CR goes out as CR LF, no line end is added. The
  // writer then takes a new text.
  void Finish();
  // Ends the text with a line end: a held CR goes out as CR LF, and CR LF is added to a
  // text whose last line has none. The writer then takes a new text.
  void FinishLine();

  // True when the text written so far ends with a line end, or nothing was written.
  bool AtLineStart() const { return AtLineStart_ && !PendingCr_; }

 private:
  ByteSink& Out_;
  LeadingDots Dots_;
  bool AtLineStart_ = true;  // nothing of the current line is written yet
  bool PendingCr_ = false;   // the last piece ended with a CR
};

}  // namespace dorvane
