#pragma once
// Writes a text into the message so that the server takes it byte for byte: every line
// end (CR LF, a bare CR or a bare LF) goes out as CR LF, and a "." that starts a line is
// doubled, so that no line of the text can end the message early.

#include <string_view>

#include "base/ByteSink.h"
#include "base/Bytes.h"

namespace dorvane {

class DotStuffingWriter final : public ByteSink {
 public:
  explicit DotStuffingWriter(ByteSink& out) : Out_(out) {}

  // Takes the next piece of the text, cut anywhere (a CR ending one piece and an LF
  // starting the next make one line end). Hands the sink at most one write per call;
  // a CR at the end of the piece is held until the next byte shows what follows it.
  void Write(std::string_view text) override;

  // Ends the text with CR LF; the writer can then take a new text.
  void Finish();

  // Ends the text where it ends, adding no line end (a held CR goes out as CR LF).
  void FinishAsIs();

 private:
  ByteSink& Out_;
  Bytes Buffer_;             // the output of one Write, reused
  bool AtLineStart_ = true;  // nothing of the current line is written yet
  bool PendingCr_ = false;   // the last piece ended with a CR
};

}  // namespace dorvane
