/*
 * Builds OpenSSL host check flags from the host's first label.
 */
#include "platform/posix/CertificateCheck.h"

#include <openssl/x509v3.h>

namespace dorvane::platform::posix {

unsigned int HostCheckFlags(std::string_view host) {
  unsigned int flags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
  // A shorter host gives a shorter prefix, so the size is tested before indexing; "XN--" counts
  // like "xn--".
  const std::string_view prefix = host.substr(0, 4);
  if (prefix.size() == 4 && (prefix[0] == 'x' || prefix[0] == 'X') &&
      (prefix[1] == 'n' || prefix[1] == 'N') && prefix.substr(2) == "--") {
    flags |= X509_CHECK_FLAG_NO_WILDCARDS;
  }
  return flags;
}

}  // namespace dorvane::platform::posix
