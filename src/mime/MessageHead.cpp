// The message head: From, To and Subject made valid header text and folded, the Date and
// the Message-ID, the MIME version and the type of the body.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "base/DomainName.h"
#include "mime/HeaderLines.h"
#include "mime/MimeComposer.h"
#include "mime/MimeEncodings.h"
#include "platform/LocalTime.h"
#include "platform/ProcessId.h"

namespace dorvane {

namespace {

using mime::AppendLine;
using mime::EncodingName;
using mime::kLineEnd;
using mime::PlainTypeLine;
using mime::QuotedText;

// A header line may be folded to this width.
constexpr std::size_t kFoldWidth = 78;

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

}  // namespace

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
