#include "smtp/SmtpTls.h"

namespace dorvane {

platform::TlsOptions TlsOptionsFor(const ServerAddress& server, const SessionSettings& settings) {
  return platform::TlsOptions{server.Host, IsAddressLiteral(server.Host), settings.CaFile,
                              settings.VerifyCertificates};
}

Bytes DescribeTlsSession(const platform::TlsFacts& facts) {
  Bytes text = facts.Version + ", " + facts.Cipher + "; certificate subject \"" + facts.Subject +
               "\", issuer \"" + facts.Issuer + "\"; ";
  if (facts.Verified) {
    return text + "certificate verified";
  }
  text += "certificate NOT verified (DORVANE_TLS_VERIFY=0";
  return text + (facts.Unverified.empty() ? Bytes(")") : ": " + facts.Unverified + ")");
}

Bytes TlsFailureReason(platform::TlsFailureKind failure, const Bytes& reason,
                       const platform::TlsFacts& facts, const ServerAddress& server) {
  if (failure == platform::TlsFailureKind::kUntrusted) {
    return reason +
           "; to trust a private or self-signed certificate, set DORVANE_CAFILE=<pem file>";
  }
  if (server.ImplicitTls && facts.PlainTextAnswer) {
    return reason +
           "; the server did not start TLS; if this port uses STARTTLS, write host:port "
           "without smtps://";
  }
  return reason;
}

}  // namespace dorvane
