/*
 * Loads a certificate chain and then its private key into an SSL_CTX, and gives the first fault
 * found. CheckClientIdentity does so on a context of its own that is freed on return, so a pair
 * can be tried without a connection; UseClientIdentity works on the caller's context. The deleters
 * free the OpenSSL objects on every return path.
 */
#include "platform/posix/ClientIdentity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace dorvane::platform {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// OpenSSL's default would prompt on the terminal; a run must never wait for a passphrase.
int RefusePassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

std::unique_ptr<BIO, BioFree> OpenFile(const std::string& name) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_file(name.c_str(), "rb"));
}

}  // namespace

namespace posix {

ClientIdentityCheck UseClientIdentity(SSL_CTX& context, const std::string& certificateFile,
                                      const std::string& keyFile) {
  // OpenSSL's error queue belongs to the thread and outlasts a call; a leftover entry could be
  // taken for a later call's error.
  ERR_clear_error();
  // Opened and closed again at once, to tell an unreadable file from one without a certificate:
  // the load below fails for both.
  if (!OpenFile(certificateFile)) {
    return {ClientIdentityFault::kCertificate, "not a readable file"};
  }
  if (SSL_CTX_use_certificate_chain_file(&context, certificateFile.c_str()) != 1) {
    ERR_clear_error();
    return {ClientIdentityFault::kCertificate,
            "no PEM certificate in it (-----BEGIN CERTIFICATE-----)"};
  }
  const auto keyBio = OpenFile(keyFile);
  if (!keyBio) {
    return {ClientIdentityFault::kKey, "not a readable file"};
  }
  // RefusePassphrase sets this through its last argument. A null key alone would not tell a
  // protected key from a missing one.
  bool passphraseAsked = false;
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, &RefusePassphrase, &passphraseAsked));
  if (!key) {
    ERR_clear_error();
    return {ClientIdentityFault::kKey, passphraseAsked
                                           ? "the key is protected by a passphrase; give it "
                                             "unencrypted (openssl pkey -in KEY -out FILE)"
                                           : "no PEM private key in it (-----BEGIN ... KEY-----)"};
  }
  // The context takes its own reference to the key, so the unique_ptr may release ours. The
  // certificate is already loaded, so the two can be compared.
  if (SSL_CTX_use_PrivateKey(&context, key.get()) != 1 ||
      SSL_CTX_check_private_key(&context) != 1) {
    ERR_clear_error();
    return {ClientIdentityFault::kMismatch, "the key is not the certificate's"};
  }
  return {};
}

}  // namespace posix

ClientIdentityCheck CheckClientIdentity(const std::string& certificateFile,
                                        const std::string& keyFile) {
  const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    ERR_clear_error();
    return {ClientIdentityFault::kUnsupported, "the TLS library could not start"};
  }
  return posix::UseClientIdentity(*context, certificateFile, keyFile);
}

}  // namespace dorvane::platform
