/*
 * Turns text that arrives in chunks of any size into quoted-printable, writing CR, LF and CR LF
 * alike as CR LF. A blank or CR at a chunk's end is held over until what follows is known, so
 * Finish must come after the last Write. Without a sink the same path only counts, which keeps
 * EncodedSize equal to what is really written.
 */
#include "mime/QuotedPrintableWriter.h"

namespace dorvane {

namespace {

// Characters on an encoded line before the soft break's "=": 75 and "=" make 76.
constexpr std::size_t kLineRoom = 75;

bool IsLiteral(unsigned char byte) { return byte >= 33 && byte <= 126 && byte != '='; }

}  // namespace

std::uint64_t QuotedPrintableWriter::EncodedSize(std::string_view text) {
  QuotedPrintableWriter counter;
  counter.Write(text);
  counter.Finish();
  return counter.Size_;
}

void QuotedPrintableWriter::Emit(std::string_view bytes) {
  if (Out_ != nullptr) Buffer_ += bytes;
  Size_ += bytes.size();
}

// A token is never split: at column 73 "=E9" would reach 76, so the soft break goes first.
void QuotedPrintableWriter::Put(std::string_view token) {
  if (Column_ + token.size() > kLineRoom) {
    Emit("=\r\n");
    Column_ = 0;
  }
  Emit(token);
  Column_ += token.size();
}

void QuotedPrintableWriter::PutEncoded(unsigned char byte) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  const char token[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
  Put(std::string_view(token, 3));
}

// A blank goes out raw only when more text follows on its line; before a line end it becomes =20
// or =09, since trailing blanks may be stripped in transport.
void QuotedPrintableWriter::ReleaseBlank(bool lineEndsHere) {
  if (PendingBlank_ == '\0') return;
  const char blank = PendingBlank_;
  PendingBlank_ = '\0';
  if (lineEndsHere) {
    PutEncoded(static_cast<unsigned char>(blank));
  } else {
    Put(std::string_view(&blank, 1));
  }
}

void QuotedPrintableWriter::EndLine() {
  ReleaseBlank(true);
  Emit("\r\n");
  Column_ = 0;
}

void QuotedPrintableWriter::Write(std::string_view text) {
  // An empty chunk must not settle a held CR, as its LF may still come.
  if (text.empty()) return;
  Buffer_.clear();
  std::size_t pos = 0;
  if (PendingCr_) {
    PendingCr_ = false;
    EndLine();
    if (text[0] == '\n') pos = 1;
  }
  for (; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '\r') {
      if (pos + 1 == text.size()) {
        ReleaseBlank(true);  // a line end follows in any case
        PendingCr_ = true;
        break;
      }
      if (text[pos + 1] == '\n') ++pos;
      EndLine();
    } else if (byte == '\n') {
      EndLine();
    } else {
      ReleaseBlank(false);
      if (byte == ' ' || byte == '\t') {
        PendingBlank_ = static_cast<char>(byte);
      } else if (IsLiteral(byte)) {
        Put(std::string_view(&text[pos], 1));
      } else {
        PutEncoded(byte);
      }
    }
  }
  if (Out_ != nullptr && !Buffer_.empty()) Out_->Write(Buffer_);
}

void QuotedPrintableWriter::Finish() {
  Buffer_.clear();
  if (PendingCr_) {
    PendingCr_ = false;
    EndLine();
  }
  // Text ending in "a " closes as "a=20", with no line end added.
  ReleaseBlank(true);
  if (Out_ != nullptr && !Buffer_.empty()) Out_->Write(Buffer_);
}

}  // namespace dorvane
