// An attachment part: its head (type by extension, the short name, in its charset when it
// has one), then the file as base64 lines read in blocks, a status after each line.

#include "mime/AttachmentPart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/Base64.h"
#include "mime/HeaderLines.h"
#include "mime/MimeComposer.h"
#include "mime/MimeEncodings.h"

namespace dorvane {

namespace {

using mime::AppendLine;
using mime::kLineEnd;

// Attachments go out as lines of 57 bytes (76 base64 characters, the most RFC 2045
// allows); the file is read in blocks of whole lines and each block goes to the sink in
// one write.
constexpr std::size_t kPieceSize = 57;
constexpr std::size_t kEncodedLineSize = Base64Length(kPieceSize) + kLineEnd.size();
constexpr std::size_t kPiecesPerBlock = 1149;
constexpr std::size_t kBlockSize = kPieceSize * kPiecesPerBlock;  // 65493 bytes

// Longest piece of an RFC 2231 parameter value on one header line.
constexpr std::size_t kParameterPieceLength = 60;

bool IsAttributeChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 2231 form of a parameter: charset''percent-encoded bytes, cut into numbered
// pieces when it is long, each piece on its own folded line. In UTF-8 a piece ends
// only between characters.
Bytes ExtendedParameter(std::string_view name, std::string_view value, std::string_view charset) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  const bool utf8 = IsUtf8CharsetName(charset);
  std::vector<Bytes> pieces{Bytes(charset) + "''"};
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool startsCharacter = !utf8 || (byte & 0xC0) != 0x80;
    if (startsCharacter && pieces.back().size() + 3 > kParameterPieceLength) pieces.emplace_back();
    if (IsAttributeChar(c)) {
      pieces.back() += c;
    } else {
      pieces.back() += '%';
      pieces.back() += kHex[byte >> 4];
      pieces.back() += kHex[byte & 15];
    }
  }
  if (pieces.size() == 1) return Bytes(name) + "*=" + pieces[0];
  Bytes parameter;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) parameter += ";\r\n ";
    parameter += Bytes(name) + "*" + std::to_string(i) + "*=" + pieces[i];
  }
  return parameter;
}

// Control bytes other than line ends (which are taken out) shown as "_": a file name
// cannot bring them into a header.
Bytes MaskedControls(std::string_view text) {
  Bytes masked = WithoutLineBreaks(text);
  for (char& c : masked) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '_';
  }
  return masked;
}

// Reads until want bytes are in the buffer or the file ends; false on a read error.
bool ReadFully(platform::File& file, char* buffer, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    const std::optional<std::size_t> n = file.Read(buffer + got, want - got);
    if (!n) return false;
    if (*n == 0) break;
    got += *n;
  }
  return true;
}

// "short name...NN%" for a position in the file, built in one reused text.
class ProgressReporter {
 public:
  ProgressReporter(std::string_view shortName, std::uint64_t size,
                   const AttachmentProgress& progress)
      : Size(size), Progress(progress) {
    Status.reserve(shortName.size() + 8);
    Status = shortName;
    Status += "...";
    PrefixLength = Status.size();
  }

  void Report(std::uint64_t position) {
    if (!Progress) return;
    char digits[24];
    auto* const end = std::to_chars(digits, digits + sizeof digits, PercentAt(position)).ptr;
    Status.resize(PrefixLength);
    Status.append(digits, end);
    Status += '%';
    Progress(Status, position);
  }

 private:
  // position / size * 100 in extended precision, halves to the even neighbour.
  std::uint64_t PercentAt(std::uint64_t position) const {
    if (Size == 0) return 100;
    const long double percent =
        static_cast<long double>(position) / static_cast<long double>(Size) * 100.0L;
    return static_cast<std::uint64_t>(std::rint(percent));  // the default rounding: halves to even
  }

  std::uint64_t Size;
  const AttachmentProgress& Progress;
  Bytes Status;
  std::size_t PrefixLength = 0;
};

// Exactly the size seen at open, as base64 lines of 57 bytes each, the last line shorter
// (empty when the size is a multiple of 57), a status after each line.
AttachmentOutcome WriteBase64Lines(ByteSink& out, platform::File& file,
                                   ProgressReporter& reporter) {
  std::vector<char> block(kBlockSize);
  Bytes lines((kPiecesPerBlock + 1) * kEncodedLineSize, '\0');
  std::uint64_t position = 0;
  for (;;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, file.Size() - position));
    std::size_t got = 0;
    if (!ReadFully(file, block.data(), want, got)) return AttachmentOutcome::kReadFailed;
    if (got < want) return AttachmentOutcome::kEndedEarly;
    const bool lastBlock = got < block.size();
    const std::size_t pieces = got / kPieceSize + (lastBlock ? 1 : 0);
    char* end = lines.data();
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::size_t offset = i * kPieceSize;
      const std::size_t length = std::min(kPieceSize, got - offset);
      end = Base64EncodeTo(std::string_view(block.data() + offset, length), end);
      *end++ = '\r';
      *end++ = '\n';
    }
    out.Write(std::string_view(lines.data(), static_cast<std::size_t>(end - lines.data())));
    for (std::size_t i = 0; i < pieces; ++i) {
      position += std::min(kPieceSize, got - i * kPieceSize);
      reporter.Report(position);
    }
    if (lastBlock) break;
    // Encoding the rest of a large file for a lost connection only delays the failure.
    if (out.Broken()) return AttachmentOutcome::kSinkBroken;
  }
  char extra = 0;
  const std::optional<std::size_t> more = file.Read(&extra, 1);
  return more && *more > 0 ? AttachmentOutcome::kGrown : AttachmentOutcome::kSent;
}

}  // namespace

namespace mime {

Bytes AttachmentPartHead(std::string_view boundary, std::string_view fileName,
                         std::string_view nameCharset) {
  const Bytes type = ContentTypeOf(ExtensionOf(fileName));
  const Bytes shortName = MaskedControls(ShortNameOf(fileName));
  Bytes head = "--" + Bytes(boundary) + Bytes(kLineEnd);
  if (!nameCharset.empty() && HasBytesAbove127(shortName)) {
    const Bytes charset = CleanCharsetName(nameCharset);
    AppendLine(head, "Content-Type: " + type + ";\r\n name=\"" +
                         EncodeHeaderText(shortName, charset, 7) + "\"");
    AppendLine(head, "Content-Transfer-Encoding: base64");
    AppendLine(head, "Content-Disposition: attachment;\r\n " +
                         ExtendedParameter("filename", shortName, charset));
  } else {
    const Bytes quotedName = QuotedText(shortName);
    AppendLine(head, "Content-Type: " + type + "; name=\"" + quotedName + "\"");
    AppendLine(head, "Content-Transfer-Encoding: base64");
    AppendLine(head, "Content-Disposition: attachment; filename=\"" + quotedName + "\"");
  }
  head += kLineEnd;
  return head;
}

std::uint64_t Base64LinesSize(std::uint64_t size) {
  return size / kPieceSize * kEncodedLineSize + Base64Length(size % kPieceSize) + kLineEnd.size();
}

}  // namespace mime

AttachmentOutcome WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                                  platform::File& file, const AttachmentProgress& progress,
                                  std::string_view nameCharset) {
  out.Write(mime::AttachmentPartHead(boundary, fileName, nameCharset));
  ProgressReporter reporter(ShortNameOf(fileName), file.Size(), progress);
  return WriteBase64Lines(out, file, reporter);
}

bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const AttachmentProgress& progress, std::string_view nameCharset) {
  platform::File file;
  if (file.OpenForReading(fileName) != platform::FileOpenStatus::kOpened) return false;
  const AttachmentOutcome outcome =
      WriteAttachment(out, boundary, fileName, file, progress, nameCharset);
  return outcome == AttachmentOutcome::kSent || outcome == AttachmentOutcome::kGrown;
}

Bytes ContentTypeOf(std::string_view lowerExtension) {
  struct TypeList {
    std::string_view Extensions;
    std::string_view Type;
  };
  static constexpr TypeList kTypeLists[] = {
      {".zip|.rar|.cab", "application/x-zip-compressed"},
      {".ico|", "image/icon"},
      {".jpg|.jpeg|", "image/jpeg"},
      {".png|", "image/png"},
  };
  if (!lowerExtension.empty()) {
    for (const TypeList& list : kTypeLists) {
      if (list.Extensions.find(lowerExtension) != std::string_view::npos) {
        return Bytes(list.Type);
      }
    }
  }
  return "application/octet-stream";
}

Bytes ExtensionOf(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  Bytes extension(fileName.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

Bytes ShortNameOf(std::string_view fileName) {
  const std::size_t separator = fileName.find_last_of("/\\:");
  return Bytes(separator == std::string_view::npos ? fileName : fileName.substr(separator + 1));
}

}  // namespace dorvane
