#pragma once
// Writes a text as quoted-printable (RFC 2045): printable ASCII stays as it is, every
// other byte and "=" become "=XX", a blank or tab that ends a line is encoded, and lines
// longer than 76 characters are cut by soft line breaks ("=" CR LF). The text's own line
// ends (CR LF, a bare CR or a bare LF) go out as CR LF, so the decoded text keeps its
// lines and every byte between them.

#include <cstdint>
#include <string_view>

#include "base/ByteSink.h"
#include "base/Bytes.h"

namespace dorvane {

class QuotedPrintableWriter {
 public:
  explicit QuotedPrintableWriter(ByteSink& out) : Out_(&out) {}

  // The bytes the text's encoding (Write, then Finish) makes, counted by the same rules
  // without making them: the size of a message is declared before it is encoded.
  static std::uint64_t EncodedSize(std::string_view text);

  // Takes the next piece of the text, cut anywhere; at most one write to the sink per call.
  void Write(std::string_view text);

  // Writes what is held back (a pending blank, a CR); the text then ends where it ended,
  // without a line end of its own.
  void Finish();

  // True when the text written so far ends with a line end (or nothing was written).
  bool AtLineStart() const { return Column_ == 0 && PendingBlank_ == '\0' && !PendingCr_; }

 private:
  QuotedPrintableWriter() = default;  // counts only
  void Emit(std::string_view bytes);
  void Put(std::string_view token);
  void PutEncoded(unsigned char byte);
  void EndLine();
  void ReleaseBlank(bool lineEndsHere);

  ByteSink* Out_ = nullptr;  // none: the bytes are counted, not made
  Bytes Buffer_;
  std::uint64_t Size_ = 0;    // bytes made so far
  std::size_t Column_ = 0;    // characters on the current encoded line
  char PendingBlank_ = '\0';  // a blank or tab whose encoding depends on what follows
  bool PendingCr_ = false;    // a CR whose LF may come in the next piece
};

}  // namespace dorvane
