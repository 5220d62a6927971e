#pragma once
// The server certificate's check for the Schannel stream: Schannel is told to judge
// nothing, so the chain's trust, the dates and the name are all decided here.

#include <wincrypt.h>

#include <memory>
#include <string>

#include "platform/TlsTypes.h"

namespace dorvane::platform::windows {

struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// The certificates of a PEM text in a store of their own; empty when it holds none.
StorePtr LoadPemCertificates(const std::string& pem);

// The check's finding: kNone, or the failure and the short detail that says why.
struct CertificateVerdict {
  TlsFailureKind Kind = TlsFailureKind::kNone;
  std::string Detail;
};

// Builds the chain of certificate (with the certificates the server sent beside it) to
// the system's roots or to one of extraRoots (may be null), and checks its trust status,
// the dates and the name or address of options.
CertificateVerdict CheckServerCertificate(const CERT_CONTEXT& certificate, void* extraRoots,
                                          const TlsOptions& options);

// The SHA-256 of the certificate's DER, 32 bytes; empty when the system cannot make it.
std::string Sha256Of(const CERT_CONTEXT& certificate);

// A certificate's subject and issuer as text, most significant part last:
// "CN=localhost,O=Example".
std::string SubjectText(const CERT_CONTEXT& certificate);
std::string IssuerText(const CERT_CONTEXT& certificate);

}  // namespace dorvane::platform::windows
