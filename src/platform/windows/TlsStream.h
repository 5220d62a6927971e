#pragma once
// The TLS session on Schannel, shared by its two files: TlsStream.cpp (the certificate's
// check and facts, the records, the close) and TlsHandshake.cpp (its credentials and
// handshake).

#include <windows.h>

#include "platform/TlsSession.h"
// windows.h first: the security headers need its types.
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/windows/CertificateCheck.h"

namespace dorvane::platform::windows {

inline constexpr ULONG kContextRequests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                          ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                          ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                          ISC_REQ_MANUAL_CRED_VALIDATION;

// The time left until deadline as a wait for the connection; 0 once past.
inline Milliseconds Remaining(TlsSession::Clock::time_point deadline) {
  return std::max(Milliseconds(0),
                  std::chrono::ceil<Milliseconds>(deadline - TlsSession::Clock::now()));
}

class SchannelStream final : public TlsSession {
 public:
  explicit SchannelStream(TcpConnection connection) : Connection_(std::move(connection)) {}
  ~SchannelStream() override;
  SchannelStream(const SchannelStream&) = delete;
  SchannelStream& operator=(const SchannelStream&) = delete;

  // The credentials: TLS 1.2 and newer, no certificate of ours (see ClientIdentity.cpp),
  // none checked by Schannel.
  TlsFailureKind Prepare(const TlsOptions& options, std::string& detail) override;
  TlsFailureKind Handshake(const TlsOptions& options, Clock::time_point deadline,
                           std::string& detail) override;
  TlsFailureKind Check(const TlsOptions& options, std::string& detail) override;
  TlsFacts Facts(const TlsOptions& options, bool established) override;
  bool AnsweredInPlainText() const override { return PlainAnswer_; }

  bool SendAll(std::string_view bytes, Milliseconds timeout) override;
  ReceiveResult Receive(char* buffer, std::size_t size, Milliseconds timeout) override;
  void Close() override;
  bool IsOpen() const override { return Connection_.IsOpen() && HasContext_; }

 private:
  enum class Decrypted { kData, kNeedMore, kPeerClosed, kFailed };

  // Appends what the connection delivers within timeout to Incoming_.
  ReceiveStatus ReadMore(Milliseconds timeout);
  // Sends a token Schannel made, if any; false when the connection could not take it.
  bool SendToken(const SecBuffer& token, Clock::time_point deadline);
  // Decrypts the first whole record of Incoming_ into Plain_.
  Decrypted DecryptRecord();
  // Keeps the bytes Schannel did not consume: the tail of Incoming_ that a buffer marks extra.
  void KeepExtra(const SecBuffer* buffers, std::size_t count);
  TlsFailureKind FailureOfConnection(Clock::time_point deadline) const;

  TcpConnection Connection_;
  CredHandle Credentials_{};
  CtxtHandle Context_{};
  bool HasCredentials_ = false;
  bool HasContext_ = false;
  bool Broken_ = true;  // no close_notify may be sent: not yet shaken hands, or failed
  bool PeerClosed_ = false;
  bool PlainAnswer_ = false;
  StorePtr ExtraRoots_;
  TlsFacts Facts_;  // of the certificate, once Check has seen it
  SecPkgContext_StreamSizes Sizes_{};
  std::string Incoming_;  // received, not yet decrypted (read ahead past a record is kept)
  std::string Plain_;     // decrypted, not yet delivered from PlainAt_ on
  std::size_t PlainAt_ = 0;
  std::string Outgoing_;  // one record being encrypted
};

}  // namespace dorvane::platform::windows
