#include "mime/MimeComposer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "base/Base64.h"
#include "base/Bytes.h"
#include "base/DomainName.h"
#include "base/LineEndWriter.h"
#include "mime/MimeEncodings.h"
#include "mime/QuotedPrintableWriter.h"
#include "platform/LocalTime.h"
#include "platform/ProcessId.h"

namespace dorvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Attachments go out as lines of 57 bytes (76 base64 characters, the most RFC 2045
// allows); the file is read in blocks of whole lines and each block goes to the sink in
// one write.
constexpr std::size_t kPieceSize = 57;
constexpr std::size_t kEncodedLineSize = Base64Length(kPieceSize) + kLineEnd.size();
constexpr std::size_t kPiecesPerBlock = 1149;
constexpr std::size_t kBlockSize = kPieceSize * kPiecesPerBlock;  // 65493 bytes

// A header line may be folded to this width; SMTP takes no line over 998 octets.
constexpr std::size_t kFoldWidth = 78;
constexpr std::size_t kMaxLineLength = 998;

// The body is handed to its writers in pieces of this size, so that no copy of the
// whole body is made on its way out.
constexpr std::size_t kBodyPieceSize = std::size_t{64} * 1024;

// Longest piece of an RFC 2231 parameter value on one header line.
constexpr std::size_t kParameterPieceLength = 60;

void AppendLine(Bytes& text, std::string_view line) {
  text += line;
  text += kLineEnd;
}

// The inside of a quoted parameter value: '"' and '\' escaped, CR and LF taken out.
Bytes QuotedText(std::string_view value) {
  Bytes quoted;
  quoted.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

Bytes PlainTypeLine(std::string_view charset) {
  return "Content-Type: text/plain; charset=\"" + CleanCharsetName(charset) + "\"";
}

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

// Bytes of the base64 lines WriteBase64Lines makes for a file of size bytes.
std::uint64_t Base64LinesSize(std::uint64_t size) {
  return size / kPieceSize * kEncodedLineSize + Base64Length(size % kPieceSize) + kLineEnd.size();
}

// The domain of a sender written as "name <user@domain>" or "user@domain".
std::string_view DomainOf(std::string_view sender) {
  const std::size_t open = sender.rfind('<');
  if (open != std::string_view::npos) {
    sender.remove_prefix(open + 1);
    sender = sender.substr(0, sender.find('>'));
  }
  const std::size_t at = sender.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view domain = sender.substr(at + 1);
  while (!domain.empty() && domain.back() == ' ') domain.remove_suffix(1);
  return domain;
}

// Characters on the last line of a folded text, counting from its last CR LF; when it
// has none, the text's length added to column.
std::size_t ColumnAfter(std::string_view text, std::size_t column) {
  const std::size_t lastBreak = text.rfind(kLineEnd);
  return lastBreak == std::string_view::npos ? column + text.size()
                                             : text.size() - lastBreak - kLineEnd.size();
}

std::size_t FirstLineLength(std::string_view text) {
  return std::min(text.find(kLineEnd), text.size());
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An ASCII text folded before a run of blanks wherever the line would pass kFoldWidth;
// used characters of the first line are taken already. Unfolding gives the text back.
Bytes FoldedAtBlanks(std::string_view text, std::size_t used) {
  Bytes folded;
  std::size_t column = used;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t wordStart = pos;
    while (wordStart < text.size() && IsBlank(text[wordStart])) ++wordStart;
    std::size_t wordEnd = wordStart;
    while (wordEnd < text.size() && !IsBlank(text[wordEnd])) ++wordEnd;
    const std::string_view segment = text.substr(pos, wordEnd - pos);
    if (pos > 0 && wordStart > pos && column + segment.size() > kFoldWidth) {
      folded += kLineEnd;
      column = 0;
    }
    folded += segment;
    column += segment.size();
    pos = wordEnd;
  }
  return folded;
}

// True when a word of the text could not be folded into kFoldWidth.
bool HasUnfoldableWord(std::string_view text, std::size_t used) {
  std::size_t room = kFoldWidth - used;  // the first word shares its line with the name
  for (std::size_t pos = 0; pos < text.size();) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end - pos > room) return true;
    room = kFoldWidth - 1;  // after a fold, one blank leads the line
    pos = end;
  }
  return false;
}

// "Subject: " and the subject: as it is, folded at blanks, or as encoded words when it
// holds 8-bit text or a word too long to fold.
Bytes SubjectField(std::string_view subject, std::string_view charset) {
  constexpr std::string_view kName = "Subject: ";
  const Bytes text = WithoutLineBreaks(subject);
  if (HasBytesAbove127(text) || HasUnfoldableWord(text, kName.size())) {
    return Bytes(kName) + EncodeHeaderWords(text, charset, kName.size());
  }
  return Bytes(kName) + FoldedAtBlanks(text, kName.size());
}

bool IsAtomChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A display name as a header phrase: words of atoms as they are, encoded words for
// 8-bit text, a quoted string otherwise.
Bytes PhraseText(std::string_view name, std::string_view charset, std::size_t column) {
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  if (HasBytesAbove127(name)) {
    Bytes plain;  // the name's own quoting is no part of it once it is encoded
    const std::string_view inner = quoted ? name.substr(1, name.size() - 2) : name;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (quoted && inner[i] == '\\' && i + 1 < inner.size()) ++i;
      plain += inner[i];
    }
    return EncodeHeaderWords(plain, charset, column);
  }
  if (quoted ||
      std::all_of(name.begin(), name.end(), [](char c) { return IsAtomChar(c) || IsBlank(c); })) {
    return Bytes(name);
  }
  return "\"" + QuotedText(name) + "\"";
}

// One mailbox as the user gave it, for From or To: "Name <address>" with the name made
// a valid phrase (the address is never touched), anything else as it is.
Bytes MailboxText(std::string_view mailbox, std::string_view charset, std::size_t column) {
  const std::string_view trimmed = TrimBlanksAndTabs(mailbox);
  const std::size_t open = trimmed.rfind('<');
  if (open == std::string_view::npos || open == 0 || !trimmed.ends_with('>')) {
    return Bytes(trimmed);
  }
  const std::string_view name = TrimBlanksAndTabs(trimmed.substr(0, open));
  const std::string_view address = trimmed.substr(open);
  Bytes text = PhraseText(name, charset, column);
  text += ColumnAfter(text, column) + 1 + address.size() > kFoldWidth ? "\r\n " : " ";
  text += address;
  return text;
}

// "To: " and the recipients joined with ", ", folded between them; with none (every
// recipient blind), the empty group of RFC 5322 that names no one.
Bytes ToField(const std::vector<Bytes>& recipients, std::string_view charset) {
  Bytes field = "To:";
  std::size_t column = field.size();
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const Bytes recipient = WithoutLineBreaks(recipients[i]);
    if (i > 0) {
      field += ',';
      ++column;
    }
    Bytes text = MailboxText(recipient, charset, column + 1);
    const std::size_t comma = i + 1 < recipients.size() ? 1 : 0;
    if (i > 0 && column + 1 + FirstLineLength(text) + comma > kFoldWidth) {
      field += kLineEnd;
      column = 0;
      text = MailboxText(recipient, charset, column + 1);
    }
    field += ' ';
    field += text;
    column = ColumnAfter(text, column + 1);
  }
  if (recipients.empty()) field += " undisclosed-recipients:;";
  return field;
}

std::string_view EncodingName(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::k7Bit:
      return "7bit";
    case TransferEncoding::k8Bit:
      return "8bit";
    case TransferEncoding::kQuotedPrintable:
      return "quoted-printable";
  }
  return "8bit";
}

bool EndsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// Counts what is written; the message's size without sending it.
class CountingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { Count += bytes.size(); }
  std::uint64_t Count = 0;
};

// The boundary line and part header before the body of a multipart message.
Bytes BodyPartHead(std::string_view boundary, std::string_view charset, TransferEncoding encoding) {
  Bytes partHead = "--" + Bytes(boundary) + Bytes(kLineEnd);
  AppendLine(partHead, PlainTypeLine(charset));
  AppendLine(partHead, "Content-Transfer-Encoding: " + Bytes(EncodingName(encoding)));
  partHead += kLineEnd;
  return partHead;
}

// A plain body keeps its own final line end; a multipart one's last CR LF is the
// boundary line's, so it is always written.
bool NeedsFinalLineEnd(std::string_view boundary, std::string_view body) {
  return !boundary.empty() || !EndsWithLineBreak(body);
}

}  // namespace

// Line by line: each line's length checked, its bytes OR-ed together for the high bit (a
// loop the compiler can run many bytes at a time).
TransferEncoding ChooseBodyEncoding(std::string_view body, bool serverTakes8BitMime) {
  unsigned char allBits = 0;
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = start;
    while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
    if (end - start > kMaxLineLength) return TransferEncoding::kQuotedPrintable;
    for (std::size_t i = start; i < end; ++i) allBits |= static_cast<unsigned char>(body[i]);
    start = end + 1;
  }
  const bool eightBit = (allBits & 0x80) != 0;
  if (!eightBit) return TransferEncoding::k7Bit;
  return serverTakes8BitMime ? TransferEncoding::k8Bit : TransferEncoding::kQuotedPrintable;
}

void WriteHead(ByteSink& out, const MessageHead& head) {
  const Bytes charset = CleanCharsetName(head.Charset);
  const Bytes date = head.Date.empty() ? FormatDate(std::time(nullptr)) : head.Date;
  const Bytes messageId =
      head.MessageId.empty() ? MakeMessageId(head.From, "localhost") : head.MessageId;
  Bytes text;
  AppendLine(text, "From: " + MailboxText(WithoutLineBreaks(head.From), charset, 6));
  AppendLine(text, ToField(head.To, charset));
  AppendLine(text, SubjectField(head.Subject, charset));
  AppendLine(text, "Date: " + WithoutLineBreaks(date));
  AppendLine(text, "Message-ID: " + WithoutLineBreaks(messageId));
  AppendLine(text, "MIME-Version: 1.0");
  if (head.Boundary.empty()) {
    AppendLine(text, PlainTypeLine(charset));
    if (head.BodyEncoding != TransferEncoding::k7Bit) {
      AppendLine(text, "Content-Transfer-Encoding: " + Bytes(EncodingName(head.BodyEncoding)));
    }
  } else {
    AppendLine(text, "Content-Type: multipart/mixed; boundary=\"" + head.Boundary + "\"");
  }
  text += kLineEnd;
  out.Write(text);
}

void WriteBodyPart(ByteSink& out, std::string_view boundary, std::string_view charset,
                   TransferEncoding encoding, std::string_view body) {
  if (!boundary.empty()) out.Write(BodyPartHead(boundary, charset, encoding));
  if (encoding == TransferEncoding::kQuotedPrintable) {
    // Encoded in pieces: the encoder's output for one piece is all it holds at a time.
    QuotedPrintableWriter quoted(out);
    for (std::size_t pos = 0; pos < body.size(); pos += kBodyPieceSize) {
      quoted.Write(body.substr(pos, kBodyPieceSize));
    }
    quoted.Finish();
  } else {
    LineEndWriter lines(out);
    lines.Write(body);
    lines.Finish();
  }
  if (NeedsFinalLineEnd(boundary, body)) out.Write(kLineEnd);
}

AttachmentOutcome WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                                  platform::File& file, const AttachmentProgress& progress,
                                  std::string_view nameCharset) {
  out.Write(AttachmentPartHead(boundary, fileName, nameCharset));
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

void WriteClosingBoundary(ByteSink& out, std::string_view boundary) {
  out.Write("--" + Bytes(boundary) + "--" + Bytes(kLineEnd));
}

std::uint64_t MessageSize(const MessageHead& head, std::string_view body,
                          const std::vector<AttachmentSize>& files, std::string_view nameCharset) {
  CountingSink sink;
  WriteHead(sink, head);
  if (!head.Boundary.empty()) {
    sink.Write(BodyPartHead(head.Boundary, head.Charset, head.BodyEncoding));
  }
  if (head.BodyEncoding == TransferEncoding::kQuotedPrintable) {
    sink.Count += QuotedPrintableWriter::EncodedSize(body);
  } else {
    LineEndWriter lines(sink);  // hands the body's runs on uncopied: only counted
    lines.Write(body);
    lines.Finish();
  }
  if (NeedsFinalLineEnd(head.Boundary, body)) sink.Write(kLineEnd);
  for (const AttachmentSize& file : files) {
    sink.Write(AttachmentPartHead(head.Boundary, file.FileName, nameCharset));
    sink.Count += Base64LinesSize(file.Size);
  }
  if (!head.Boundary.empty()) WriteClosingBoundary(sink, head.Boundary);
  return sink.Count;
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

Bytes BoundaryFor(std::uint16_t number) { return "QUORV_" + std::to_string(number); }

Bytes FormatDate(std::time_t when) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::LocalTime time = platform::ToLocalTime(when);
  const std::tm& local = time.Fields;
  const long offsetMinutes = time.OffsetMinutes;
  const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday].data(), local.tm_mday, kMonths[local.tm_mon].data(),
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

Bytes MakeMessageId(std::string_view sender, std::string_view hostName) {
  std::string_view domain = DomainOf(sender);
  if (!IsPlausibleDomain(domain)) domain = IsPlausibleDomain(hostName) ? hostName : "localhost";
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (std::uint64_t{device()} << 32) | device();
  } catch (...) {  // no entropy source: time and process still tell messages apart
    random = static_cast<std::uint64_t>(micros) * 6364136223846793005u + 1442695040888963407u;
  }
  char unique[80];
  std::snprintf(unique, sizeof unique, "%llx.%llu.%016llx", static_cast<unsigned long long>(micros),
                static_cast<unsigned long long>(platform::CurrentProcessId()),
                static_cast<unsigned long long>(random));
  // Built front to back: prepending to a temporary ("<" + text) makes GCC 12 warn of an
  // overlapping copy in optimised builds.
  Bytes id = "<";
  id.append(unique).append(1, '@').append(domain).append(1, '>');
  return id;
}

}  // namespace dorvane
