#pragma once
// The host name rule for a server certificate, one for every TLS library: a DNS name of the
// certificate names the host exactly, or with "*" as its whole left-most label, standing for
// one label of the host. The subject's common name never names the host.

#include <string>
#include <string_view>

namespace dorvane::platform {

// The server's name as a certificate must name it: without its final dot (a DNS name there
// has none). Empty when the text cannot be a host name: an empty label (".example.org",
// "mail..example.org") or a "*".
std::string CertificateHostName(std::string_view serverName);

// ASCII letters compare without case; the host is taken as CertificateHostName gives it,
// the certificate's name as it stands. A wildcard never stands for a label of a public
// suffix alone ("*.org"), nor for a partial label ("mail*.example.org"), nor for an
// internationalized label ("*.example.org" for "xn--bcher-kva.example.org").
bool CertificateNameMatches(std::string_view pattern, std::string_view host);

}  // namespace dorvane::platform
