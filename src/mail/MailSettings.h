#pragma once
// What the mailer takes from the environment: its time limits, the trace switch, the
// charset declared for the user's text, and how it secures the connection and logs in.
//   DORVANE_TIMEOUT=<seconds>  one limit in place of every wait below
//   DORVANE_TRACE=1            the dialogue and every status on standard error
//   DORVANE_CHARSET=<name>     default UTF-8
//   DORVANE_TLS=auto|required|off      STARTTLS when offered (default), always, never
//   DORVANE_CAFILE=<pem file>          trusted besides the system's certificate store
//   DORVANE_TLS_VERIFY=0               accept any certificate (default 1: verify)
//   DORVANE_AUTH=login|plain|xoauth2   the login mechanism (default: from the server's list)
// An empty variable counts as unset; any other value not listed makes the settings
// unusable, and the mail is not sent.

#include <chrono>
#include <cstdint>

#include "base/Bytes.h"

namespace dorvane {

enum class TlsPolicy : std::uint8_t {
  kAuto,      // STARTTLS whenever the server offers it
  kRequired,  // no MAIL FROM without TLS
  kOff,       // never STARTTLS
};

enum class AuthMechanism : std::uint8_t { kFromServer, kLogin, kPlain, kXoauth2 };

struct MailSettings {
  using Duration = std::chrono::milliseconds;

  // Waits for replies, after RFC 5321 section 4.5.3.2.
  Duration Connect = std::chrono::seconds(60);
  Duration Greeting = std::chrono::minutes(5);
  Duration Hello = std::chrono::minutes(5);  // EHLO, HELO and AUTH
  Duration Mail = std::chrono::minutes(5);
  Duration Rcpt = std::chrono::minutes(5);
  Duration Data = std::chrono::minutes(2);
  Duration DataEnd = std::chrono::minutes(10);    // the reply to the final "."
  Duration Send = std::chrono::minutes(3);        // each block handed to the server
  Duration Handshake = std::chrono::seconds(60);  // the whole TLS handshake
  // The reply to QUIT only confirms a close that happens anyway: wait briefly.
  Duration Quit = std::chrono::seconds(5);

  bool Trace = false;
  Bytes Charset = "UTF-8";

  TlsPolicy Tls = TlsPolicy::kAuto;
  Bytes CaFile;  // empty: the system's store alone
  bool VerifyCertificates = true;
  AuthMechanism Auth = AuthMechanism::kFromServer;

  // Why a setting cannot be used, naming the variable and what it takes; empty when
  // every setting is usable.
  Bytes Unusable;

  static MailSettings FromEnvironment();
};

}  // namespace dorvane
