#pragma once
// The TLS session on OpenSSL 3, shared by its two files: TlsStream.cpp (the socket below
// it, the records, what the trace shows) and TlsHandshake.cpp (its setup and handshake).

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/TlsSession.h"

namespace dorvane::platform::posix {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SessionFree {
  void operator()(SSL* session) const { SSL_free(session); }
};
struct MethodFree {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;
using SessionPtr = std::unique_ptr<SSL, SessionFree>;
using MethodPtr = std::unique_ptr<BIO_METHOD, MethodFree>;

// What the socket BIO below knows of the connection.
struct SocketState {
  int Descriptor = -1;
  bool Ended = false;      // the peer closed its side
  std::string FirstBytes;  // the start of what the peer sent, to tell TLS from plain text
};

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a closed
// connection; this one sends with MSG_NOSIGNAL, as the plain connection does. Its data is
// a SocketState.
MethodPtr MakeSocketMethod();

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

}  // namespace dorvane::platform::posix
