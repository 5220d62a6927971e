#pragma once
// Our own certificate for a server that asks for one: a PEM certificate file (the chain may
// follow the certificate) and the PEM file of its private key. Checked before the server
// is bothered, so that a wrong file fails the run at once; the TLS stream loads the same
// files again for its session. Each system's ClientIdentity.cpp.

#include <cstdint>
#include <string>

namespace dorvane::platform {

enum class ClientIdentityFault : std::uint8_t {
  kNone,
  kCertificate,  // the certificate file is unreadable or holds no certificate
  kKey,          // the key file is unreadable, holds no key, or a key that needs a passphrase
  kMismatch,     // the key is not the certificate's
  kUnsupported,  // this system's TLS cannot present a certificate from PEM files
};

struct ClientIdentityCheck {
  ClientIdentityFault Fault = ClientIdentityFault::kNone;
  std::string Detail;  // what is wrong, in plain words
};

ClientIdentityCheck CheckClientIdentity(const std::string& certificateFile,
                                        const std::string& keyFile);

}  // namespace dorvane::platform
