#pragma once
// What the SMTP dialogue takes from the settings: the wait for each reply, the trace
// switch, how the connection is secured and how the login is made. MailSettings
// (mail/MailSettings.h) reads them from the environment with the rest.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/Bytes.h"
#include "platform/SocksProxy.h"

namespace dorvane {

enum class TlsPolicy : std::uint8_t {
  kAuto,      // STARTTLS whenever the server offers it
  kRequired,  // no MAIL FROM without TLS
  kOff,       // never STARTTLS
};

enum class AuthMechanism : std::uint8_t { kFromServer, kLogin, kPlain, kXoauth2 };

struct SessionSettings {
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
  // Before every trace line, after "dorvane: ": which of a batch's connections wrote it
  // ("[2] "), so that the lines of several connections at once can be told apart.
  Bytes TraceLabel;

  TlsPolicy Tls = TlsPolicy::kAuto;
  Bytes CaFile;  // empty: the system's store alone
  bool VerifyCertificates = true;
  Bytes Fingerprint;        // the pinned certificate's SHA-256, 32 bytes; empty: none
  Bytes ClientCertificate;  // with ClientKey, both set or both empty
  Bytes ClientKey;
  std::optional<platform::SocksProxy> Proxy;  // none: connect directly
  AuthMechanism Auth = AuthMechanism::kFromServer;

  // The message in BDAT chunks where the server offers CHUNKING; false: after DATA always.
  bool Chunking = true;

  // The name EHLO and HELO declare: a domain name or an address literal ("[127.0.0.1]",
  // "[IPv6:::1]"); empty: this host's own name.
  Bytes Ehlo;
};

}  // namespace dorvane
