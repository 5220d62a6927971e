/*
 * Judges a reply code against the command it was read for, and words replies for display. FitOf
 * reduces a command line to a ReplyFit, against which CanAnswer tests the code. CodeMatches asks
 * separately whether the code is the one hoped for: 550 can answer MAIL, yet fails an expected 2.
 */
#include "smtp/Reply.h"

#include <string>

namespace dorvane {

bool CodeMatches(int code, int expect) {
  return expect < 10 ? code / 100 == expect : code == expect;
}

ReplyFit FitOf(std::string_view line) {
  // Without a blank, find gives npos and the whole line is the verb, so the line must come without
  // its line end: "DATA\r\n" would match nothing and fall to kAny.
  std::string verb(line.substr(0, line.find(' ')));
  for (char& c : verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (verb == "." || verb == "BDAT") return ReplyFit::kDot;
  if (verb == "DATA") return ReplyFit::kData;
  if (verb == "NOOP" || verb == "QUIT") return ReplyFit::kCheck;
  for (const std::string_view command : {"EHLO", "HELO", "STARTTLS", "MAIL", "RCPT", "RSET"}) {
    if (verb == command) return ReplyFit::kCommand;
  }
  return ReplyFit::kAny;
}

bool CanAnswer(ReplyFit fit, int code) {
  const int kind = code / 100;
  switch (fit) {
    case ReplyFit::kAny:
      return kind >= 2 && kind <= 5;
    case ReplyFit::kCommand:
      return kind == 2 || kind == 4 || kind == 5;
    case ReplyFit::kData:
      return kind >= 3 && kind <= 5;
    case ReplyFit::kDot:
      return code == 250 || kind == 4 || kind == 5;
    case ReplyFit::kCheck:
      return kind == 2 || code == 421;
  }
  return false;
}

Bytes DescribeMissing(const Reply& reply) {
  switch (reply.Missing) {
    case NoReply::kNone:
      return {};
    case NoReply::kClosed:
      return "connection closed";
    case NoReply::kTimedOut: {
      // Rounded up, so that a wait of 200 ms reads as 1 s rather than 0 s.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(reply.Limit).count();
      return "timed out after " + std::to_string(seconds) + " s";
    }
    case NoReply::kMalformed:
      return "malformed reply";
    case NoReply::kTooLong:
      return "reply too long";
    case NoReply::kSendFailed:
      return "send failed";
    case NoReply::kEarly:
      return "protocol error: the server sent bytes before the command";
    case NoReply::kInterrupted:
      return "interrupted";
  }
  return {};
}

Bytes OneLine(std::string_view replyText) {
  Bytes line;
  for (const char c : replyText) {
    if (c == '\n') {
      // Only the line feed becomes a blank, so "\r\n" leaves one, not two; the blank from the last
      // line end is trimmed below.
      line.push_back(' ');
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace dorvane
