// The OpenSSL session's start: the context with its protocol floor and trust, our own
// certificate when there is one, the name the certificate must carry, then the handshake
// driven through poll with a deadline.

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

#include "platform/posix/CertificateCheck.h"
#include "platform/posix/ClientIdentity.h"
#include "platform/posix/TlsStream.h"

namespace dorvane::platform::posix {

namespace {

// The last reason OpenSSL queued, as its own short text ("wrong version number").
std::string LibraryReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason == nullptr ? std::string() : std::string(reason);
}

// The system's trust store as its hashed folder (SSL_CERT_DIR, else OpenSSL's own,
// /etc/ssl/certs on Debian): an authority is read only when a chain asks for it, where
// the whole bundle file would cost a megabyte and a fifth of a second at every run.
// SSL_CERT_FILE, when set, is read whole as well.
void TrustSystemStore(SSL_CTX& context) {
  X509_STORE* store = SSL_CTX_get_cert_store(&context);
  if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  }
  if (const char* file = std::getenv(X509_get_default_cert_file_env())) {
    X509_STORE_load_file(store, file);
  }
  ERR_clear_error();  // a system without a store fails later, at the chain's check
}

// SNI; the library's own macro for it hides a C cast.
bool SendServerName(SSL* session, const std::string& name) {
  return SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(name.c_str())) == 1;
}

TlsFailureKind KindOfVerifyError(long error) {
  switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailureKind::kNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailureKind::kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TlsFailureKind::kUntrusted;
    default:
      return TlsFailureKind::kCertificate;
  }
}

}  // namespace

TlsFailureKind OpenSslStream::Prepare(const TlsOptions& options, std::string& detail) {
  Context_.reset(SSL_CTX_new(TLS_client_method()));
  Method_ = MakeSocketMethod();
  if (!Context_ || !Method_ || SSL_CTX_set_min_proto_version(Context_.get(), TLS1_2_VERSION) != 1) {
    detail = LibraryReason();
    return TlsFailureKind::kSetup;
  }
  // A server that closes without close_notify after QUIT is common and harmless here:
  // every SMTP reply carries its own end.
  SSL_CTX_set_options(Context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(Context_.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  TrustSystemStore(*Context_);
  if (!options.CaFile.empty() &&
      SSL_CTX_load_verify_locations(Context_.get(), options.CaFile.c_str(), nullptr) != 1) {
    detail = "the CA file " + options.CaFile + " holds no readable certificate";
    return TlsFailureKind::kSetup;
  }
  SSL_CTX_set_verify(Context_.get(), options.Verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  if (!options.ClientCertificate.empty()) {
    const ClientIdentityCheck identity =
        posix::UseClientIdentity(*Context_, options.ClientCertificate, options.ClientKey);
    if (identity.Fault != ClientIdentityFault::kNone) {
      detail = "our certificate " + options.ClientCertificate + " with the key " +
               options.ClientKey + ": " + identity.Detail;
      return TlsFailureKind::kSetup;
    }
  }

  Session_.reset(SSL_new(Context_.get()));
  if (!Session_) {
    detail = LibraryReason();
    return TlsFailureKind::kSetup;
  }
  // Names go out as SNI and are matched against the DNS names of the certificate;
  // an address literal is matched against its IP addresses only.
  const bool named = options.ServerNameIsAddress
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Session_.get()),
                                                         options.ServerName.c_str()) == 1
                         : SendServerName(Session_.get(), options.ServerName) &&
                               SSL_set1_host(Session_.get(), options.ServerName.c_str()) == 1;
  if (!named) {
    detail = "no name to check the certificate against: " + options.ServerName;
    return TlsFailureKind::kSetup;
  }
  SSL_set_hostflags(Session_.get(), posix::HostCheckFlags(options.ServerName));

  BIO* bio = BIO_new(Method_.get());
  if (bio == nullptr) {
    detail = LibraryReason();
    return TlsFailureKind::kSetup;
  }
  BIO_set_data(bio, &Socket_);
  BIO_set_init(bio, 1);
  SSL_set_bio(Session_.get(), bio, bio);  // the session owns the BIO from here
  return TlsFailureKind::kNone;
}

TlsFailureKind OpenSslStream::Handshake(const TlsOptions& options, Clock::time_point deadline,
                                        std::string& detail) {
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(Session_.get());
    if (result == 1) {
      Broken_ = false;
      return TlsFailureKind::kNone;
    }
    const int error = SSL_get_error(Session_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const int events = AwaitSocket(error, deadline);
      if (events == 0) {
        return TlsFailureKind::kTimedOut;
      }
      if (events > 0) {
        continue;
      }
    }
    const long verifyResult = SSL_get_verify_result(Session_.get());
    if (options.Verify && verifyResult != X509_V_OK) {
      detail = X509_verify_cert_error_string(verifyResult);
      return KindOfVerifyError(verifyResult);
    }
    if (Socket_.Ended || error == SSL_ERROR_ZERO_RETURN ||
        (error == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)) {
      return TlsFailureKind::kClosed;
    }
    detail = LibraryReason();
    return TlsFailureKind::kHandshake;
  }
}

}  // namespace dorvane::platform::posix
