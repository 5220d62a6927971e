#pragma once
// The host name rule for a server certificate, shared by the TLS implementations that check
// the name themselves: a DNS name of the certificate names the host exactly, or with "*" as
// its whole left-most label, standing for one label of the host.

#include <string_view>

namespace dorvane::platform {

// ASCII letters compare without case and a final dot of either side is ignored. A wildcard
// never stands for a label of a public suffix alone ("*.org"), nor for a partial label
// ("mail*.example.org"), nor in an internationalized label ("*.xn--bcher-kva.example").
bool CertificateNameMatches(std::string_view pattern, std::string_view host);

}  // namespace dorvane::platform
