/*
 * Produces the text of a mail message in order: header, body, base64 attachment parts, closing
 * boundary, each handed to the ByteSink as soon as it is made. A caller writes the head first,
 * then the body, then one part per file and the closing line, passing the same boundary
 * throughout; an empty boundary means a plain message. Only the body goes through dot-stuffing,
 * since the lines written around it begin with "--", a header name, a blank or base64, never with
 * a dot. Files are read block by block, so memory use does not grow with their size.
 */
#include "mail/MimeComposer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "base/Bytes.h"
#include "mail/DotStuffingWriter.h"
#include "mail/MailAddress.h"
#include "mail/qvCharset.h"

namespace dorvane {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Attachments go out as lines of 90 bytes (120 base64 characters); the file is read
// in blocks of whole lines and each block goes to the sink in one write.
constexpr std::size_t kPieceSize = 90;
// 90 is a multiple of 3, so full lines carry no "=" padding; only the last line of a file can.
// With CR LF a full line takes 122 bytes.
constexpr std::size_t kEncodedLineSize = Base64Length(kPieceSize) + kLineEnd.size();
constexpr std::size_t kPiecesPerBlock = 728;
constexpr std::size_t kBlockSize = kPieceSize * kPiecesPerBlock;  // 65520 bytes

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

// Cleans the charset itself because WriteBodyPart passes it on as given.
Bytes PlainTypeLine(std::string_view charset) {
  return "Content-Type: text/plain; charset=\"" + CleanCharsetName(charset) + "\"";
}

// Leaves out "*", "'" and "%", which have a meaning of their own in the extended form and so must
// be percent-encoded in a value.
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
  // The charset prefix stands in the first piece only and counts towards its length.
  std::vector<Bytes> pieces{Bytes(charset) + "''"};
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool startsCharacter = !utf8 || (byte & 0xC0) != 0x80;
    // Asks for room for a whole "%XX" even if the character needs one byte: at 57 characters the
    // piece goes on, at 58 a new one starts. A UTF-8 character is never split, so a four-byte one
    // begun at 57 brings the piece to 69.
    if (startsCharacter && pieces.back().size() + 3 > kParameterPieceLength) pieces.emplace_back();
    if (IsAttributeChar(c)) {
      pieces.back() += c;
    } else {
      pieces.back() += '%';
      // The unsigned copy is needed here: a negative char would index outside kHex. Byte 0xE4
      // becomes "%E4".
      pieces.back() += kHex[byte >> 4];
      pieces.back() += kHex[byte & 15];
    }
  }
  // A value in one piece takes the form name*=, a longer one name*0*=, name*1*= and so on. The
  // closing "*" marks the piece as percent-encoded.
  if (pieces.size() == 1) return Bytes(name) + "*=" + pieces[0];
  Bytes parameter;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) parameter += ";\r\n ";
    parameter += Bytes(name) + "*" + std::to_string(i) + "*=" + pieces[i];
  }
  return parameter;
}

Bytes AttachmentPartHead(std::string_view boundary, std::string_view fileName,
                         std::string_view nameCharset) {
  const Bytes type = ContentTypeOf(ExtensionOf(fileName));
  const Bytes shortName = WithoutLineBreaks(ShortNameOf(fileName));
  Bytes head = "--" + Bytes(boundary) + Bytes(kLineEnd);
  if (!nameCharset.empty() && HasBytesAbove127(shortName)) {
    const Bytes charset = CleanCharsetName(nameCharset);
    // The 7 equals the width of the blank, name= and quote that precede the value on its folded
    // line; keep the two in step.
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

// A file opened for reading, closed when it goes out of scope.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const Bytes& name) {
    if (name.find('\0') != Bytes::npos) return;  // would open a different file
    Descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) return;
    struct stat status {};
    // The file stays open and readable without its status; the size is then 0, which affects only
    // the progress shown.
    if (::fstat(Descriptor, &status) != 0) return;
    // Opening a directory for reading succeeds and only the read fails. Closing it here makes
    // IsOpen false, so that WriteAttachment stops before any part header is out.
    if (S_ISDIR(status.st_mode)) {
      Close();
      return;
    }
    if (S_ISREG(status.st_mode)) Size = static_cast<std::uint64_t>(status.st_size);
  }
  ~ReadOnlyFile() { Close(); }
  // A copy would close the same descriptor a second time.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsOpen() const { return Descriptor >= 0; }
  std::uint64_t FileSize() const { return Size; }

  // Fills the buffer up to its end or to the end of the file; false on a read error.
  bool ReadBlock(char* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    // read may return less than asked for before the end of the file. Filling the buffer fully
    // lets WriteBase64Lines take a short block as the end; a short one midway would put padding
    // inside the data.
    while (got < capacity) {
      const ssize_t n = ::read(Descriptor, buffer + got, capacity - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  void Close() {
    if (Descriptor >= 0) ::close(Descriptor);
    // Keeps the destructor from closing again after the constructor has closed a directory.
    Descriptor = -1;
  }

  int Descriptor = -1;
  std::uint64_t Size = 0;  // 0 when the size cannot be had
};

// "short name...NN%" for a position in the file, built in one reused text.
class ProgressReporter {
 public:
  ProgressReporter(std::string_view shortName, std::uint64_t size, const TProgress& progress)
      : Size(size), Progress(progress) {
    // "..." and "100%" need 7 bytes, so the reports up to 100 reuse this storage.
    Status.reserve(shortName.size() + 8);
    Status = shortName;
    Status += "...";
    PrefixLength = Status.size();
  }

  void Report(std::uint64_t position) {
    // Calling an empty std::function would throw.
    if (!Progress) return;
    // Room for the 20 digits of the largest 64-bit number, so to_chars cannot fail, even if the
    // file grows while it is read and the figure passes 100.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, PercentAt(position)).ptr;
    Status.resize(PrefixLength);
    Status.append(digits, end);
    Status += '%';
    Progress(Status);
  }

 private:
  // position / size * 100 in extended precision, halves to the even neighbour.
  std::uint64_t PercentAt(std::uint64_t position) const {
    // Covers an empty file and one of unknown size, and avoids a division by zero.
    if (Size == 0) return 100;
    // For a file of 720 bytes, the first line gives 12.5 and shows 12, the third gives 37.5 and
    // shows 38.
    const long double percent =
        static_cast<long double>(position) / static_cast<long double>(Size) * 100.0L;
    return static_cast<std::uint64_t>(std::rint(percent));  // the default rounding: halves to even
  }

  std::uint64_t Size;
  // Only a reference: the function must outlive the reporter, as it does within WriteAttachment.
  const TProgress& Progress;
  Bytes Status;
  std::size_t PrefixLength = 0;
};

// The file as base64 lines of 90 bytes each, the last line shorter (empty when the
// size is a multiple of 90), a status after each line.
bool WriteBase64Lines(ByteSink& out, ReadOnlyFile& file, ProgressReporter& reporter) {
  std::vector<char> block(kBlockSize);
  // A full block gives 728 lines and a short one at most 727 and the last, so any block fits.
  Bytes lines((kPiecesPerBlock + 1) * kEncodedLineSize, '\0');
  std::uint64_t position = 0;
  for (;;) {
    std::size_t got = 0;
    if (!file.ReadBlock(block.data(), block.size(), got)) return false;
    const bool lastBlock = got < block.size();
    // A last block of 200 bytes makes 3 lines, of 90, 90 and 20 bytes. One of 180 also makes 3,
    // the last just CR LF, and an empty file gives that single empty line. A file of exactly 65520
    // bytes needs a second, empty read to reach its end.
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
    // The reports of a block follow its write, so a position is shown only after its bytes have
    // been handed to the sink.
    for (std::size_t i = 0; i < pieces; ++i) {
      position += std::min(kPieceSize, got - i * kPieceSize);
      reporter.Report(position);
    }
    if (lastBlock) return true;
  }
}

// The domain of a sender written as "name <user@domain>" or "user@domain".
std::string_view DomainOf(std::string_view sender) {
  // The last "<" counts, since a display name may hold "<" or "@" too. Without ">" the rest of the
  // text is taken, and without "@" the result is empty, which sends MakeMessageId to its next
  // choice.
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

}  // namespace

void WriteHead(ByteSink& out, const TMessageHead& head) {
  const Bytes charset = CleanCharsetName(head.Charset);
  const Bytes date = head.Date.empty() ? FormatDate(std::time(nullptr)) : head.Date;
  const Bytes messageId =
      head.MessageId.empty() ? MakeMessageId(head.From, "localhost") : head.MessageId;
  Bytes text;
  AppendLine(text, "From: " + WithoutLineBreaks(head.From));
  AppendLine(text, "To: " + WithoutLineBreaks(head.To));
  // Line breaks go before the encoding, so that any folding the encoder adds survives. The 9
  // equals the length of "Subject: ".
  AppendLine(text, "Subject: " + EncodeHeaderText(WithoutLineBreaks(head.Subject), charset, 9));
  AppendLine(text, "Date: " + WithoutLineBreaks(date));
  AppendLine(text, "Message-ID: " + WithoutLineBreaks(messageId));
  AppendLine(text, "MIME-Version: 1.0");
  if (head.Boundary.empty()) {
    AppendLine(text, PlainTypeLine(charset));
    // Only a plain message declares this here; in a multipart one the body part has its own header
    // for it.
    if (head.BodyHas8Bit) AppendLine(text, "Content-Transfer-Encoding: 8bit");
  } else {
    AppendLine(text, "Content-Type: multipart/mixed; boundary=\"" + head.Boundary + "\"");
  }
  text += kLineEnd;
  out.Write(text);
}

void WriteBodyPart(ByteSink& out, std::string_view boundary, std::string_view charset,
                   [[maybe_unused]] bool bodyHas8Bit, std::string_view body) {
  if (!boundary.empty()) {
    Bytes partHead = "--" + Bytes(boundary) + Bytes(kLineEnd);
    AppendLine(partHead, PlainTypeLine(charset));
    AppendLine(partHead, "Content-Transfer-Encoding: 8bit");
    partHead += kLineEnd;
    out.Write(partHead);
  }
  // The stuffing writer covers the body alone. Finish must follow the last Write: it ends the
  // body's last line, and the next boundary has to start on a line of its own.
  DotStuffingWriter writer(out);
  writer.Write(body);
  writer.Finish();
}

bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const TProgress& progress) {
  return WriteAttachment(out, boundary, fileName, progress, {});
}

bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const TProgress& progress, std::string_view nameCharset) {
  ReadOnlyFile file(fileName);
  // Checked before the first write, so a file that cannot be opened leaves the message as it was.
  // A read error later leaves the part cut short.
  if (!file.IsOpen()) return false;
  out.Write(AttachmentPartHead(boundary, fileName, nameCharset));
  ProgressReporter reporter(ShortNameOf(fileName), file.FileSize(), progress);
  return WriteBase64Lines(out, file, reporter);
}

void WriteClosingBoundary(ByteSink& out, std::string_view boundary) {
  out.Write("--" + Bytes(boundary) + "--" + Bytes(kLineEnd));
}

Bytes ContentTypeOf(std::string_view lowerExtension) {
  struct TTypeList {
    std::string_view Extensions;
    std::string_view Type;
  };
  static constexpr TTypeList kTypeLists[] = {
      {".zip|.rar|.cab", "application/x-zip-compressed"},
      {".ico|", "image/icon"},
      {".jpg|.jpeg|", "image/jpeg"},
      {".png|", "image/png"},
  };
  // An empty text is found in every string, so without this check a name with no extension would
  // get the first type. The first list that matches wins.
  if (!lowerExtension.empty()) {
    for (const TTypeList& list : kTypeLists) {
      if (list.Extensions.find(lowerExtension) != std::string_view::npos) {
        return Bytes(list.Type);
      }
    }
  }
  return "application/octet-stream";
}

Bytes ExtensionOf(std::string_view fileName) {
  // The whole path is searched: "dir.d/readme" yields ".d/readme", which matches no list and so
  // becomes application/octet-stream.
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
  // Fixed English names, because the mail date format requires them whatever the locale.
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  // Fails when the year does not fit; the date is then the start of 1970 in UTC.
  if (::localtime_r(&when, &local) == nullptr) {
    const std::time_t epoch = 0;
    ::gmtime_r(&epoch, &local);
  }
  const long offsetMinutes = local.tm_gmtoff / 60;
  // The sign is printed apart from the digits, since an offset of -30 minutes has 0 hours and
  // would lose it: -30 gives "-0030", -210 gives "-0330".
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
  // Falls back from the sender's domain to hostName and then to "localhost", so the id always has
  // something after its "@".
  if (!IsPlausibleDomain(domain)) domain = IsPlausibleDomain(hostName) ? hostName : "localhost";
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::uint64_t random = 0;
  try {
    std::random_device device;
    random = (std::uint64_t{device()} << 32) | device();
  } catch (...) {  // no entropy source: time and process still tell messages apart
    // Unsigned arithmetic, so the overflow wraps around and is well defined.
    random = static_cast<std::uint64_t>(micros) * 6364136223846793005u + 1442695040888963407u;
  }
  char unique[80];
  std::snprintf(unique, sizeof unique, "%llx.%ld.%016llx", static_cast<unsigned long long>(micros),
                static_cast<long>(::getpid()), static_cast<unsigned long long>(random));
  // Built front to back: prepending to a temporary ("<" + text) makes GCC 12 warn of an
  // overlapping copy in optimised builds.
  Bytes id = "<";
  id.append(unique).append(1, '@').append(domain).append(1, '>');
  return id;
}

}  // namespace dorvane
