#include "smtp/Reply.h"

#include <string>

namespace dorvane {

bool CodeMatches(int code, int expect) {
  return expect < 10 ? code / 100 == expect : code == expect;
}

Bytes DescribeMissing(const Reply& reply) {
  switch (reply.Missing) {
    case NoReply::kNone:
      return {};
    case NoReply::kClosed:
      return "connection closed";
    case NoReply::kTimedOut: {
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
      line.push_back(' ');
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace dorvane
