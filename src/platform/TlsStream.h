#pragma once
// A TLS client session over a connected TCP connection, as a ByteStream: the layers
// above send and receive through it exactly as through the plain connection. Each
// system brings its own TLS library (TlsSession.h); this header names none.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ByteStream.h"
#include "platform/TcpConnection.h"
#include "platform/TlsTypes.h"

namespace dorvane::platform {

struct TlsOutcome {
  std::unique_ptr<ByteStream> Stream;  // the session; empty when the handshake failed
  TlsFacts Facts;
  TlsFailureKind Failure = TlsFailureKind::kNone;
  std::string Reason;  // a plain sentence for the trace when the handshake failed
};

// Takes the connection over and shakes hands as a client within timeout; every later send
// and receive of the session is bounded by its own time limit. On failure the connection
// is closed. Only TLS 1.2 and newer are accepted.
TlsOutcome StartTls(TcpConnection connection, const TlsOptions& options, Milliseconds timeout);

// "AB:CD:...": the bytes as upper-case hex pairs joined by colons, as a fingerprint is shown.
std::string FingerprintText(std::string_view bytes);

// The plain sentence for a failure: which check failed for which server, the detail the
// library gave ("certificate has expired"), and the certificate's subject and issuer
// when one came. Shared by every system's implementation.
std::string DescribeTlsFailure(TlsFailureKind kind, const TlsOptions& options,
                               const std::string& detail, const TlsFacts& facts);

}  // namespace dorvane::platform
