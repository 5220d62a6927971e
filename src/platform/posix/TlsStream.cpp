// The TLS stream on OpenSSL 3. The socket stays non-blocking: the handshake, every read
// and every write go through poll with a deadline, whatever OpenSSL asks to wait for.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/TlsSession.h"
#include "platform/posix/CertificateCheck.h"
#include "platform/posix/ClientIdentity.h"
#include "platform/posix/Sockets.h"

namespace dorvane::platform {

namespace {

using posix::Clock;
using posix::WaitFor;

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SessionFree {
  void operator()(SSL* session) const { SSL_free(session); }
};
struct MethodFree {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;
using SessionPtr = std::unique_ptr<SSL, SessionFree>;
using MethodPtr = std::unique_ptr<BIO_METHOD, MethodFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// What the socket BIO below knows of the connection.
struct SocketState {
  int Descriptor = -1;
  bool Ended = false;      // the peer closed its side
  std::string FirstBytes;  // the start of what the peer sent, to tell TLS from plain text
};

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a closed
// connection; this one sends with MSG_NOSIGNAL, as the plain connection does.
int SocketWrite(BIO* bio, const char* data, int size) {
  auto* state = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t sent =
        send(state->Descriptor, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent >= 0) {
      return static_cast<int>(sent);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    }
    return -1;
  }
}

int SocketRead(BIO* bio, char* data, int size) {
  auto* state = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t received = recv(state->Descriptor, data, static_cast<std::size_t>(size), 0);
    if (received >= 0) {
      state->Ended = received == 0;
      const std::size_t room = 2 - std::min<std::size_t>(state->FirstBytes.size(), 2);
      state->FirstBytes.append(data, std::min(room, static_cast<std::size_t>(received)));
      return static_cast<int>(received);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    }
    return -1;
  }
}

long SocketControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return static_cast<SocketState*>(BIO_get_data(bio))->Ended ? 1 : 0;
    default:
      return 0;
  }
}

MethodPtr MakeSocketMethod() {
  MethodPtr method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dorvane socket"));
  if (method && BIO_meth_set_write(method.get(), &SocketWrite) == 1 &&
      BIO_meth_set_read(method.get(), &SocketRead) == 1 &&
      BIO_meth_set_ctrl(method.get(), &SocketControl) == 1) {
    return method;
  }
  return nullptr;
}

std::string NameText(const X509_NAME* name) {
  const BioPtr memory(BIO_new(BIO_s_mem()));
  if (!memory || name == nullptr ||
      X509_NAME_print_ex(memory.get(), name, 0, XN_FLAG_RFC2253) < 0) {
    return {};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The SHA-256 of the certificate's DER.
std::string Sha256Of(const X509& certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(&certificate, EVP_sha256(), digest, &size) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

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

class OpenSslStream final : public TlsSession {
 public:
  explicit OpenSslStream(TcpConnection connection) : Connection_(std::move(connection)) {
    Socket_.Descriptor = Connection_.NativeHandle();
  }
  ~OpenSslStream() override { Close(); }
  OpenSslStream(const OpenSslStream&) = delete;
  OpenSslStream& operator=(const OpenSslStream&) = delete;

  // The context and the session: protocol floor, trust, the name to check, the socket.
  TlsFailureKind Prepare(const TlsOptions& options, std::string& detail) override;
  TlsFailureKind Handshake(const TlsOptions& options, Clock::time_point deadline,
                           std::string& detail) override;
  // OpenSSL judged the certificate in the handshake.
  TlsFailureKind Check(const TlsOptions& /*options*/, std::string& /*detail*/) override {
    return TlsFailureKind::kNone;
  }
  TlsFacts Facts(const TlsOptions& options, bool established) override;
  bool AnsweredInPlainText() const override {
    return !Socket_.FirstBytes.empty() && !StartsLikeTlsRecord(Socket_.FirstBytes);
  }

  bool SendAll(std::string_view bytes, Milliseconds timeout) override;
  ReceiveResult Receive(char* buffer, std::size_t size, Milliseconds timeout) override;
  void Close() override;
  bool IsOpen() const override { return Connection_.IsOpen() && Session_ != nullptr; }

 private:
  // Waits until the socket can do what OpenSSL asked for (error is SSL_get_error's
  // result); gives poll's events: 0 when the time ran out, -1 on an error.
  int AwaitSocket(int error, Clock::time_point deadline) const;
  const X509* PeerCertificate() const;

  // Destroyed in reverse: the session (with its BIO) before the method and the socket.
  TcpConnection Connection_;
  SocketState Socket_;
  MethodPtr Method_;
  ContextPtr Context_;
  SessionPtr Session_;
  bool Broken_ = true;  // no close_notify may be sent: not yet shaken hands, or failed
};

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

const X509* OpenSslStream::PeerCertificate() const {
  if (const X509* certificate = SSL_get0_peer_certificate(Session_.get())) {
    return certificate;
  }
  // A handshake that failed its check keeps the chain it was shown, leaf first.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(Session_.get());
  return chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
}

TlsFacts OpenSslStream::Facts(const TlsOptions& options, bool established) {
  ERR_clear_error();  // what a failed handshake left has been read
  TlsFacts facts;
  if (!Session_) {
    return facts;
  }
  if (const X509* certificate = PeerCertificate()) {
    facts.Subject = NameText(X509_get_subject_name(certificate));
    facts.Issuer = NameText(X509_get_issuer_name(certificate));
    facts.Fingerprint = Sha256Of(*certificate);
  }
  if (!established) {
    return facts;
  }
  facts.Version = SSL_get_version(Session_.get());
  facts.Cipher = SSL_get_cipher_name(Session_.get());
  const long verifyResult = SSL_get_verify_result(Session_.get());
  facts.Verified = options.Verify && verifyResult == X509_V_OK;
  if (!options.Verify && verifyResult != X509_V_OK) {
    facts.Unverified = X509_verify_cert_error_string(verifyResult);
  }
  return facts;
}

int OpenSslStream::AwaitSocket(int error, Clock::time_point deadline) const {
  return WaitFor(Socket_.Descriptor, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
}

bool OpenSslStream::SendAll(std::string_view bytes, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty() && IsOpen() && !Broken_) {
    // After a "want" the same bytes are offered again, as OpenSSL requires.
    std::size_t written = 0;
    ERR_clear_error();
    if (SSL_write_ex(Session_.get(), bytes.data(), bytes.size(), &written) == 1) {
      bytes.remove_prefix(written);
      continue;
    }
    const int error = SSL_get_error(Session_.get(), 0);
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
        AwaitSocket(error, deadline) > 0) {
      continue;
    }
    // A record left half written cannot be finished or followed by close_notify.
    Broken_ = true;
  }
  return bytes.empty();
}

ReceiveResult OpenSslStream::Receive(char* buffer, std::size_t size, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (IsOpen() && !Broken_) {
    std::size_t count = 0;
    ERR_clear_error();
    if (SSL_read_ex(Session_.get(), buffer, size, &count) == 1) {
      return {ReceiveStatus::kData, count};
    }
    const int error = SSL_get_error(Session_.get(), 0);
    if (error == SSL_ERROR_ZERO_RETURN) {
      return {ReceiveStatus::kClosed, 0};
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const int events = AwaitSocket(error, deadline);
      if (events == 0) {
        return {ReceiveStatus::kTimedOut, 0};
      }
      if (events > 0) {
        continue;
      }
    }
    Broken_ = true;
  }
  return {ReceiveStatus::kFailed, 0};
}

// close_notify goes out in one attempt: the server need not answer it, and a full
// socket buffer must not hold the program.
void OpenSslStream::Close() {
  if (Session_ && !Broken_ && Connection_.IsOpen()) {
    ERR_clear_error();
    SSL_shutdown(Session_.get());
  }
  Broken_ = true;
  Session_.reset();
  Connection_.Close();
}

}  // namespace

std::unique_ptr<TlsSession> NewTlsSession(TcpConnection connection) {
  return std::make_unique<OpenSslStream>(std::move(connection));
}

}  // namespace dorvane::platform
