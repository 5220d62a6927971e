/*
 * Carries the user's settings into the options of a TLS handshake, then words its outcome: one
 * text for a session that stands, another for a handshake that failed. The functions share no
 * state.
 */
#include "smtp/SmtpTls.h"

namespace dorvane {

platform::TlsOptions TlsOptionsFor(const ServerAddress& server, const SessionSettings& settings) {
  platform::TlsOptions options;
  options.ServerName = server.Host;
  options.ServerNameIsAddress = IsAddressLiteral(server.Host);
  options.CaFile = settings.CaFile;
  options.Verify = settings.VerifyCertificates;
  options.Fingerprint = settings.Fingerprint;
  options.ClientCertificate = settings.ClientCertificate;
  options.ClientKey = settings.ClientKey;
  return options;
}

Bytes DescribeTlsSession(const platform::TlsFacts& facts) {
  Bytes text = facts.Version + ", " + facts.Cipher + "; certificate subject \"" + facts.Subject +
               "\", issuer \"" + facts.Issuer + "\", SHA-256 " +
               platform::FingerprintText(facts.Fingerprint) + "; ";
  // Pinned is tested before Verified, so a session with both set is told of as pinned.
  if (facts.Pinned) {
    return text + "certificate pinned by DORVANE_TLS_FINGERPRINT";
  }
  if (facts.Verified) {
    return text + "certificate verified";
  }
  text += "certificate NOT verified (DORVANE_TLS_VERIFY=0";
  // With no reason in Unverified the bracket closes at once: "(DORVANE_TLS_VERIFY=0)".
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
