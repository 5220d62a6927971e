#pragma once
// What is asked of a TLS session and what it tells: the options for a server, the facts
// of a session, and the kind of a handshake's failure. Apart from TlsStream.h so that each
// system's session (TlsSession.h) names them without including the driver above it.

#include <string>

namespace dorvane::platform {

struct TlsOptions {
  std::string ServerName;  // the host of the server field, checked against the certificate
  bool ServerNameIsAddress = false;  // an IP address: checked as one, and no server name sent
  std::string CaFile;                // a PEM file trusted besides the system's store; empty: none
  bool Verify = true;  // false: any certificate is accepted (and said to be unverified)
  // The SHA-256 of the one certificate (its DER) the server must show, 32 bytes; empty:
  // none. A pin stands for the chain, the dates and the name: it trusts that certificate
  // alone, whoever signed it and whatever it names.
  std::string Fingerprint{};
  // Our own certificate (PEM, the chain after it) and its key (PEM, unencrypted), for a
  // server that asks for one; both empty: none.
  std::string ClientCertificate{};
  std::string ClientKey{};
};

// What the trace shows of a session, or of a handshake that failed once a certificate came.
struct TlsFacts {
  std::string Version;  // "TLSv1.3"
  std::string Cipher;   // "TLS_AES_256_GCM_SHA384"
  std::string Subject;  // of the server's certificate, "CN=mail.example.org,O=Example"
  std::string Issuer;
  std::string Fingerprint;       // the SHA-256 of the certificate's DER, 32 bytes
  bool Verified = false;         // the chain, the name and the dates were checked and held
  bool Pinned = false;           // the certificate is the one of options' Fingerprint
  std::string Unverified;        // with Verify off: why the check would have failed, if it would
  bool PlainTextAnswer = false;  // the handshake failed on an answer that is no TLS record
};

enum class TlsFailureKind {
  kNone,
  kSetup,         // the CA file could not be read, or the library could not start a session
  kTimedOut,      // the handshake did not finish in time
  kClosed,        // the server closed the connection during the handshake
  kHandshake,     // the server did not speak TLS, or no version or cipher suited both sides
  kUntrusted,     // the certificate's chain does not end at a trusted authority
  kNameMismatch,  // the certificate is not for the server's name or address
  kExpired,       // the certificate is past its end date, or not valid yet
  kCertificate,   // any other fault of the certificate
  kNotPinned,     // the certificate is not the one whose fingerprint was given
};

}  // namespace dorvane::platform
