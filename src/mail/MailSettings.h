#pragma once
// Every setting the program takes from the environment, read and checked here alone: the
// time limits, the trace and progress switches, the charset declared for the user's text,
// how the connection is secured and the login made, the password, and where boxes go.
//   DORVANE_TIMEOUT=<seconds>  one limit in place of every wait below (whole seconds, >= 1)
//   DORVANE_TRACE=0|1          the dialogue and every status on standard error
//   DORVANE_PROGRESS=0|1       the upload's progress line forced off or on
//   DORVANE_CHARSET=<name>     default UTF-8
//   DORVANE_TLS=auto|required|off      STARTTLS when offered (default), always, never
//   DORVANE_CAFILE=<pem file>          trusted besides the system's certificate store
//   DORVANE_TLS_VERIFY=0|1             0: accept any certificate (default 1: verify)
//   DORVANE_TLS_FINGERPRINT=<sha256>   trust the one certificate of that fingerprint alone
//   DORVANE_CLIENT_CERT=<pem file>     our certificate, for a server that asks for one,
//   DORVANE_CLIENT_KEY=<pem file>      and its key: both or neither
//   DORVANE_PROXY=socks5://host:port   connect through a SOCKS 5 proxy (socks5h://: the
//                                      proxy looks the server's name up)
//   DORVANE_AUTH=login|plain|xoauth2   the login mechanism (default: from the server's list)
//   DORVANE_PASSWORD=<password>        the password when field 6 is empty
//   DORVANE_BOX=window|console         Windows: where every box is shown
// An empty variable counts as unset; any other value not listed makes the settings
// unusable, and the mail is not sent.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "platform/MessageBox.h"
#include "platform/SocksProxy.h"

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
  std::optional<bool> Progress;  // none: drawn only for a person at a terminal
  Bytes Charset = "UTF-8";
  platform::BoxPlace Box = platform::BoxPlace::kAutomatic;

  TlsPolicy Tls = TlsPolicy::kAuto;
  Bytes CaFile;  // empty: the system's store alone
  bool VerifyCertificates = true;
  Bytes Fingerprint;        // the pinned certificate's SHA-256, 32 bytes; empty: none
  Bytes ClientCertificate;  // with ClientKey, both set or both empty
  Bytes ClientKey;
  std::optional<platform::SocksProxy> Proxy;  // none: connect directly
  AuthMechanism Auth = AuthMechanism::kFromServer;
  SecretText Password;  // from DORVANE_PASSWORD; empty when unset

  // Why a setting cannot be used, naming the variable and what it takes; empty when
  // every setting is usable.
  Bytes Unusable;

  // kLeave leaves DORVANE_PASSWORD unread, for a reader that needs no password: the fewer
  // copies of it, the fewer to wipe.
  enum class Secrets : std::uint8_t { kRead, kLeave };
  static MailSettings FromEnvironment(Secrets secrets = Secrets::kRead);
};

}  // namespace dorvane
