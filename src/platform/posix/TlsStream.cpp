// The TLS stream on OpenSSL 3. The socket stays non-blocking: the handshake, every read
// and every write go through poll with a deadline, whatever OpenSSL asks to wait for.
// The session's setup and handshake are in TlsHandshake.cpp.

#include "platform/posix/TlsStream.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/Sockets.h"

namespace dorvane::platform {

namespace posix {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The socket BIO's calls (see MakeSocketMethod): each asks OpenSSL to retry when the
// non-blocking socket would block.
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

}  // namespace

MethodPtr MakeSocketMethod() {
  MethodPtr method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dorvane socket"));
  if (method && BIO_meth_set_write(method.get(), &SocketWrite) == 1 &&
      BIO_meth_set_read(method.get(), &SocketRead) == 1 &&
      BIO_meth_set_ctrl(method.get(), &SocketControl) == 1) {
    return method;
  }
  return nullptr;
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

}  // namespace posix

std::unique_ptr<TlsSession> NewTlsSession(TcpConnection connection) {
  return std::make_unique<posix::OpenSslStream>(std::move(connection));
}

}  // namespace dorvane::platform
