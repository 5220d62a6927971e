#pragma once
// Each system's TLS session, driven by the one StartTls (TlsStream.cpp): the system's
// TlsStream.cpp makes it with its own library over the TcpConnection it takes over.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ByteStream.h"
#include "platform/TcpConnection.h"
#include "platform/TlsTypes.h"

namespace dorvane::platform {

class TlsSession : public ByteStream {
 public:
  using Clock = std::chrono::steady_clock;

  // Each step gives kNone or its failure, with the library's words for it in detail.
  // The library's own setup: protocol floor, trust, the name to check.
  virtual TlsFailureKind Prepare(const TlsOptions& options, std::string& detail) = 0;
  virtual TlsFailureKind Handshake(const TlsOptions& options, Clock::time_point deadline,
                                   std::string& detail) = 0;
  // The server's certificate judged, where the library did not judge it in the handshake.
  virtual TlsFailureKind Check(const TlsOptions& options, std::string& detail) = 0;
  // What the trace shows: the certificate's names whenever one came, the version and the
  // cipher once established.
  virtual TlsFacts Facts(const TlsOptions& options, bool established) = 0;
  // The first bytes the server sent cannot begin a TLS record (see StartsLikeTlsRecord).
  virtual bool AnsweredInPlainText() const = 0;
};

// Whether bytes at a record's start can begin a TLS record: a content type from 20 to 23
// (the record types TLS defines), then major version 3. Too few bytes to tell count as
// a start.
bool StartsLikeTlsRecord(std::string_view bytes);

std::unique_ptr<TlsSession> NewTlsSession(TcpConnection connection);

}  // namespace dorvane::platform
