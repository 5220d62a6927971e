#pragma once
// OpenSSL's host check held to the one rule of CertificateName.h.

#include <string_view>

namespace dorvane::platform::posix {

// The flags for X509_check_host (SSL_set_hostflags) for a host as CertificateHostName gives
// it: never the subject's common name, no partial wildcard, and no wildcard at all for an
// internationalized left-most label, which OpenSSL would let one stand for.
unsigned int HostCheckFlags(std::string_view host);

}  // namespace dorvane::platform::posix
