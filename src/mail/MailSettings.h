#pragma once
// What the mailer takes from the environment: its time limits, the trace switch and
// the charset declared for the user's text.
//   DORVANE_TIMEOUT=<seconds>  one limit in place of every wait below
//   DORVANE_TRACE=1            the dialogue and every status on standard error
//   DORVANE_CHARSET=<name>     default UTF-8

#include <chrono>

#include "base/Bytes.h"

namespace dorvane {

struct MailSettings {
  using Duration = std::chrono::milliseconds;

  // Waits for replies, after RFC 5321 section 4.5.3.2.
  Duration Connect = std::chrono::seconds(60);
  Duration Greeting = std::chrono::minutes(5);
  Duration Hello = std::chrono::minutes(5);  // EHLO, HELO and AUTH
  Duration Mail = std::chrono::minutes(5);
  Duration Rcpt = std::chrono::minutes(5);
  Duration Data = std::chrono::minutes(2);
  Duration DataEnd = std::chrono::minutes(10);  // the reply to the final "."
  Duration Send = std::chrono::minutes(3);      // each block handed to the server
  // The reply to QUIT only confirms a close that happens anyway: wait briefly.
  Duration Quit = std::chrono::seconds(5);

  bool Trace = false;
  Bytes Charset = "UTF-8";

  static MailSettings FromEnvironment();
};

}  // namespace dorvane
