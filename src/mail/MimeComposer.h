#pragma once
// The message text between DATA and the final ".": header, plain or multipart body,
// base64 attachment parts and the closing boundary. Everything goes straight to a
// ByteSink as it is made; nothing is assembled in memory.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "mail/ByteSink.h"
#include "base/Bytes.h"

namespace dorvane {

struct TMessageHead {
  Bytes From;  // the sender as the user gave it
  Bytes To;    // the recipient text as the user gave it
  Bytes Subject;
  Bytes Charset;             // the charset of the user's text, declared for subject and body
  Bytes Boundary;            // empty for a plain message
  Bytes Date;                // see FormatDate; made from the clock when empty
  Bytes MessageId;           // see MakeMessageId; made at the sender's domain when empty
  bool BodyHas8Bit = false;  // the body holds bytes above 127 (see HasBytesAbove127)
};

// Header lines and the empty line that ends the header: From, To, Subject (as encoded
// words when it holds bytes above 127), Date, Message-ID, MIME-Version and the type,
// with CR and LF taken out of every value. A charset that is no plain name is declared
// as "UTF-8" (CleanCharsetName).
void WriteHead(ByteSink& out, const TMessageHead& head);

// For a multipart message, the body part's boundary line and part header (always
// declaring 8bit); then the body with every line end as CR LF and dot-stuffed, ended
// by CR LF. bodyHas8Bit is not needed here: a plain message declares it in its head.
void WriteBodyPart(ByteSink& out, std::string_view boundary, std::string_view charset,
                   bool bodyHas8Bit, std::string_view body);

// One attachment part, the file read through a buffer and sent as 120-character
// base64 lines. progress gets "short name...NN%" after each line. False when the
// file cannot be opened or read to its end: the message must then not be completed
// (nothing is written when the file cannot be opened).
using TProgress = std::function<void(const Bytes& status)>;
bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const TProgress& progress);

// The same; a short name with bytes above 127 is then declared in nameCharset as mail
// clients expect it: name= as encoded words, filename*= as RFC 2231 parameter. With an
// empty nameCharset the name goes out as its bytes.
bool WriteAttachment(ByteSink& out, std::string_view boundary, const Bytes& fileName,
                     const TProgress& progress, std::string_view nameCharset);

// "--" boundary "--".
void WriteClosingBoundary(ByteSink& out, std::string_view boundary);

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
