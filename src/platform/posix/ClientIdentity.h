#pragma once
// Our certificate and key put into an OpenSSL context, for the check before connecting and
// for the TLS stream alike.

#include <openssl/ssl.h>

#include <string>

#include "platform/ClientIdentity.h"

namespace dorvane::platform::posix {

// Loads the certificate file (with its chain) and the key file into context and checks
// that the key is the certificate's. A key that needs a passphrase is refused, never
// asked for.
ClientIdentityCheck UseClientIdentity(SSL_CTX& context, const std::string& certificateFile,
                                      const std::string& keyFile);

}  // namespace dorvane::platform::posix
