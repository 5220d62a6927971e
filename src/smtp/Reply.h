#pragma once
// One server reply as a value: its code and whole text, or why there is none.

#include <chrono>

#include "base/Bytes.h"

namespace dorvane {

// Why a command got no reply to judge.
enum class NoReply {
  kNone,         // there is a reply
  kClosed,       // the server closed the connection
  kTimedOut,     // the time limit ran out
  kMalformed,    // the bytes were no SMTP reply
  kTooLong,      // the reply grew past the reader's cap
  kSendFailed,   // the command (or the message before it) could not be sent
  kEarly,        // bytes arrived before the command was sent: they answer nothing of ours
                 // (Code and Text hold them when they made a reply)
  kInterrupted,  // the user stopped the send (Ctrl+C, SIGTERM, SIGHUP) while we waited
};

struct Reply {
  int Code = 0;  // 0 when there is none
  Bytes Text;    // every line with its line end, exactly as received
  NoReply Missing = NoReply::kNone;
  std::chrono::milliseconds Limit{0};  // the wait that ran out, for kTimedOut
  bool Expected = false;               // the code is the one the command expects
  // The reply can answer the command it was read for at all (see ReplyFit); false means
  // the server's replies fell out of step with our commands.
  bool InStep = true;

  bool Present() const { return Missing == NoReply::kNone; }
  // The first digit of the code, 0 when there is no reply.
  int Class() const { return Code / 100; }
};

// Which replies can answer a command at all, whatever it hopes for: a reply outside them
// answers some other command, so the replies have fallen out of step.
enum class ReplyFit {
  kAny,      // 2xx to 5xx: the greeting's and the login's steps
  kCommand,  // 2xx, 4xx, 5xx: EHLO, HELO, STARTTLS, MAIL, RCPT, RSET
  kData,     // 3xx, 4xx, 5xx: DATA
  kDot,      // 250, 4xx, 5xx: the final "." of a message, a BDAT chunk
  kCheck,    // 2xx or 421: NOOP and QUIT, which a server in step cannot refuse otherwise
};

// The fit of a command line by its verb.
ReplyFit FitOf(std::string_view line);
bool CanAnswer(ReplyFit fit, int code);

// Whether code answers a command that expects expect: a one-digit expect names a class
// (2 for any 2xx), a three-digit one the exact code.
bool CodeMatches(int code, int expect);

// Why there is no reply, in words: "connection closed", "timed out after 300 s", ...
Bytes DescribeMissing(const Reply& reply);

// The reply's text on one line: its lines joined by a blank, line ends taken out.
Bytes OneLine(std::string_view replyText);

}  // namespace dorvane
