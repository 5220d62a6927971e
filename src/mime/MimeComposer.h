#pragma once
// The message text: header, plain or multipart body, base64 attachment parts and the
// closing boundary, as a message file holds it (every line end CR LF). Everything goes
// straight to a ByteSink as it is made; nothing is assembled in memory. Every line stays
// within 998 octets, and within 78 characters wherever a header can be folded. How the
// text is carried (the doubled dots of DATA) is the SMTP session's business.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>
#include <vector>

#include "base/ByteSink.h"
#include "base/Bytes.h"
#include "platform/File.h"

namespace dorvane {

// How the body goes on the wire.
enum class TransferEncoding {
  k7Bit,             // ASCII with lines of at most 998 octets: as typed
  k8Bit,             // 8-bit text to a server that takes 8BITMIME: MAIL FROM needs BODY=8BITMIME
  kQuotedPrintable,  // 8-bit text otherwise, or any line too long for SMTP
};

// The encoding for a body; serverTakes8BitMime says whether the server offered 8BITMIME.
TransferEncoding ChooseBodyEncoding(std::string_view body, bool serverTakes8BitMime);

struct MessageHead {
  Bytes From;             // the sender as the user gave it
  std::vector<Bytes> To;  // the recipients shown, each as the user gave it; may be none
  Bytes Subject;
  Bytes Charset;    // the charset of the user's text, declared for subject and body
  Bytes Boundary;   // empty for a plain message
  Bytes Date;       // see FormatDate; made from the clock when empty
  Bytes MessageId;  // see MakeMessageId; made at the sender's domain when empty
  TransferEncoding BodyEncoding = TransferEncoding::k7Bit;  // see ChooseBodyEncoding
};

// Header lines and the empty line that ends the header: From, To, Subject, Date,
// Message-ID, MIME-Version and the type, with CR and LF taken out of every value.
// Non-ASCII text (the subject, display names) goes out as encoded words; the To header
// is the recipients joined with ", ", folded between them ("undisclosed-recipients:;"
// without any); a long subject is folded at its blanks, and sent as encoded words when a
// single word is too long to fold.
void WriteHead(ByteSink& out, const MessageHead& head);

// For a multipart message, the body part's boundary line and part header; then the body
// in its encoding, every line end as CR LF. A plain message's body gets a
// final CR LF only when it does not end with a line end of its own; in a multipart
// message that CR LF belongs to the boundary line and is always written.
void WriteBodyPart(ByteSink& out, std::string_view boundary, std::string_view charset,
                   TransferEncoding encoding, std::string_view body);

// How an attachment's reading ended.
enum class AttachmentOutcome {
  kSent,        // the file as it was when opened
  kGrown,       // the file grew after it was opened; only the size seen at open was sent
  kEndedEarly,  // the file ended before the size seen at open: the message is incomplete
  kReadFailed,  // a read failed: the message is incomplete
  kSinkBroken,  // the sink stopped taking bytes (the connection is gone): reading stopped
};

// One attachment part from an open file, sent as 76-character base64 lines (57 bytes
// each), exactly file.Size() bytes. progress gets "short name...NN%" after each line,
// with the bytes of the file sent so far.
// A short name with bytes above 127 is declared in nameCharset as mail clients expect
// it: name= as encoded words, filename*= as RFC 2231 parameter; with an empty nameCharset
// the name goes out as its bytes. Control bytes in the name are masked.
using AttachmentProgress = std::function<void(const Bytes& status, std::uint64_t position)>;
AttachmentOutcome WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                                  platform::File& file, const AttachmentProgress& progress,
                                  std::string_view nameCharset);

// The same, opening the file by name first: true when it was opened and sent whole
// (nothing is written when it cannot be opened).
bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const AttachmentProgress& progress, std::string_view nameCharset = {});

// "--" boundary "--".
void WriteClosingBoundary(ByteSink& out, std::string_view boundary);

// A file of the message as far as its size goes: its name and its size when opened.
struct AttachmentSize {
  Bytes FileName;
  std::uint64_t Size = 0;
};

// The exact number of bytes of the message that WriteHead, WriteBodyPart, one
// WriteAttachment per file and the closing boundary write with the same arguments, CR LF
// included: the size SIZE= declares (RFC 1870). Counted without encoding the body.
// head must carry its Date and MessageId, so that both calls see the same header.
std::uint64_t MessageSize(const MessageHead& head, std::string_view body,
                          const std::vector<AttachmentSize>& files, std::string_view nameCharset);

// Content type by lower-cased extension, dot included. The lists are searched for the
// extension as a substring, so a part of a listed extension (".jp", ".c") matches too.
Bytes ContentTypeOf(std::string_view lowerExtension);

// The text from the last "." of the whole name on, A-Z lower-cased; empty without ".".
Bytes ExtensionOf(std::string_view fileName);

// The name a part is given: the text after the last "/", "\" or ":".
Bytes ShortNameOf(std::string_view fileName);

// "QUORV_" and the number; the caller draws again while the body contains it.
Bytes BoundaryFor(std::uint16_t number);

// RFC 5322 date in local time with its offset, e.g. "Wed, 16 Dec 2026 01:41:31 +0000".
Bytes FormatDate(std::time_t when);

// A unique "<...@domain>" at the sender's domain, or at hostName when the sender has none.
Bytes MakeMessageId(std::string_view sender, std::string_view hostName);

}  // namespace dorvane
