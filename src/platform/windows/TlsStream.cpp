// The TLS stream on Schannel (SSPI). Its records travel over our own TcpConnection, so the
// handshake, every send and every receive are bounded as on the plain connection. Schannel
// is told to judge no certificate: the chain, the dates and the name are checked by
// CertificateCheck before a byte of the session is sent. The credentials and the
// handshake are in TlsHandshake.cpp.

#include "platform/windows/TlsStream.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/windows/WideText.h"

namespace dorvane::platform {

namespace windows {

namespace {

// Enough for every record: the handshake's and the session's are read in pieces this big.
constexpr std::size_t kReadSize = 16 * 1024 + 512;

// A token Schannel allocated for us to send.
struct ContextBufferFree {
  void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;

std::string VersionName(DWORD protocol) {
  if ((protocol & SP_PROT_TLS1_3_CLIENT) != 0) return "TLSv1.3";
  if ((protocol & SP_PROT_TLS1_2_CLIENT) != 0) return "TLSv1.2";
  if ((protocol & SP_PROT_TLS1_1_CLIENT) != 0) return "TLSv1.1";
  if ((protocol & SP_PROT_TLS1_0_CLIENT) != 0) return "TLSv1";
  return "unknown";
}

}  // namespace

SchannelStream::~SchannelStream() {
  Close();
  if (HasCredentials_) {
    FreeCredentialsHandle(&Credentials_);
  }
}

ReceiveStatus SchannelStream::ReadMore(Milliseconds timeout) {
  const std::size_t had = Incoming_.size();
  Incoming_.resize(had + kReadSize);
  const ReceiveResult result = Connection_.Receive(Incoming_.data() + had, kReadSize, timeout);
  Incoming_.resize(had + (result.Status == ReceiveStatus::kData ? result.Count : 0));
  return result.Status;
}

bool SchannelStream::SendToken(const SecBuffer& token, Clock::time_point deadline) {
  const ContextBuffer owned(token.pvBuffer);
  return token.pvBuffer == nullptr || token.cbBuffer == 0 ||
         Connection_.SendAll(
             std::string_view(static_cast<const char*>(token.pvBuffer), token.cbBuffer),
             Remaining(deadline));
}

void SchannelStream::KeepExtra(const SecBuffer* buffers, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0) {
      Incoming_.erase(0, Incoming_.size() - buffers[i].cbBuffer);
      return;
    }
  }
  Incoming_.clear();
}

TlsFailureKind SchannelStream::Check(const TlsOptions& options, std::string& detail) {
  TlsFacts& facts = Facts_;
  const CERT_CONTEXT* remote = nullptr;
  if (QueryContextAttributesW(&Context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK ||
      remote == nullptr) {
    detail = "the server sent no certificate";
    facts.Unverified = detail;
    return options.Verify ? TlsFailureKind::kCertificate : TlsFailureKind::kNone;
  }
  const CertificatePtr certificate(remote);
  facts.Subject = SubjectText(*certificate);
  facts.Issuer = IssuerText(*certificate);
  facts.Fingerprint = Sha256Of(*certificate);
  const CertificateVerdict verdict =
      CheckServerCertificate(*certificate, ExtraRoots_.get(), options);
  if (!options.Verify) {
    facts.Unverified = verdict.Detail;
    return TlsFailureKind::kNone;
  }
  facts.Verified = verdict.Kind == TlsFailureKind::kNone;
  detail = verdict.Detail;
  return verdict.Kind;
}

TlsFacts SchannelStream::Facts(const TlsOptions& /*options*/, bool established) {
  TlsFacts facts = Facts_;
  if (!established) {
    facts.Verified = false;
    return facts;
  }
  CtxtHandle* context = &Context_;
  SecPkgContext_ConnectionInfo connection{};
  if (QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK) {
    facts.Version = VersionName(connection.dwProtocol);
  }
  SecPkgContext_CipherInfo cipher{};
  cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (QueryContextAttributesW(context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK &&
      cipher.szCipherSuite[0] != L'\0') {
    facts.Cipher = Utf8FromWide(cipher.szCipherSuite);
  } else {
    // Older systems name no suite: the algorithms' identifiers stand in.
    facts.Cipher = "algorithm " + std::to_string(connection.aiCipher) + ", " +
                   std::to_string(connection.dwCipherStrength) + " bits";
  }
  return facts;
}

bool SchannelStream::SendAll(std::string_view bytes, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty() && IsOpen() && !Broken_) {
    const std::size_t size = std::min<std::size_t>(bytes.size(), Sizes_.cbMaximumMessage);
    Outgoing_.resize(Sizes_.cbHeader + size + Sizes_.cbTrailer);
    char* record = Outgoing_.data();
    std::memcpy(record + Sizes_.cbHeader, bytes.data(), size);
    SecBuffer buffers[4] = {
        {Sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record},
        {static_cast<ULONG>(size), SECBUFFER_DATA, record + Sizes_.cbHeader},
        {Sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + Sizes_.cbHeader + size},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&Context_, 0, &description, 0) != SEC_E_OK) {
      Broken_ = true;
      break;
    }
    // The trailer may come out shorter than its room: the record is the three parts together.
    const std::size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (static_cast<char*>(buffers[2].pvBuffer) !=
        record + buffers[0].cbBuffer + buffers[1].cbBuffer) {
      std::memmove(record + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer,
                   buffers[2].cbBuffer);
    }
    if (!Connection_.SendAll(std::string_view(record, length), Remaining(deadline))) {
      Broken_ = true;  // a record left half written cannot be followed by another
      break;
    }
    bytes.remove_prefix(size);
  }
  return bytes.empty();
}

SchannelStream::Decrypted SchannelStream::DecryptRecord() {
  SecBuffer buffers[4] = {{static_cast<ULONG>(Incoming_.size()), SECBUFFER_DATA, Incoming_.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = DecryptMessage(&Context_, &description, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    return Decrypted::kNeedMore;
  }
  if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) {
    // SEC_I_RENEGOTIATE among them: the session is never renegotiated.
    return Decrypted::kFailed;
  }
  Plain_.clear();
  PlainAt_ = 0;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      Plain_.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    }
  }
  KeepExtra(buffers, 4);
  if (status == SEC_I_CONTEXT_EXPIRED) {
    PeerClosed_ = true;  // close_notify
    return Decrypted::kPeerClosed;
  }
  return Decrypted::kData;
}

ReceiveResult SchannelStream::Receive(char* buffer, std::size_t size, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (IsOpen() && !Broken_) {
    if (PlainAt_ < Plain_.size()) {
      const std::size_t count = std::min(size, Plain_.size() - PlainAt_);
      std::memcpy(buffer, Plain_.data() + PlainAt_, count);
      PlainAt_ += count;
      return {ReceiveStatus::kData, count};
    }
    if (PeerClosed_) {
      return {ReceiveStatus::kClosed, 0};
    }
    Decrypted decrypted = Decrypted::kNeedMore;
    if (!Incoming_.empty()) {
      decrypted = DecryptRecord();
    }
    if (decrypted == Decrypted::kFailed) {
      Broken_ = true;
      break;
    }
    if (decrypted != Decrypted::kNeedMore) {
      continue;
    }
    switch (const ReceiveStatus status = ReadMore(Remaining(deadline))) {
      case ReceiveStatus::kData:
        break;
      case ReceiveStatus::kClosed:  // no close_notify: harmless here, every reply has its end
      case ReceiveStatus::kTimedOut:
        return {status, 0};
      case ReceiveStatus::kFailed:
        Broken_ = true;
        return {ReceiveStatus::kFailed, 0};
    }
  }
  return {ReceiveStatus::kFailed, 0};
}

// close_notify goes out in one attempt: the server need not answer it, and a full socket
// buffer must not hold the program.
void SchannelStream::Close() {
  if (HasContext_ && !Broken_ && Connection_.IsOpen()) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, control};
    if (ApplyControlToken(&Context_, &controlDescription) == SEC_E_OK) {
      SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
      ULONG granted = 0;
      InitializeSecurityContextW(&Credentials_, &Context_, nullptr, kContextRequests, 0, 0, nullptr,
                                 0, &Context_, &outputDescription, &granted, nullptr);
      SendToken(output[0], Clock::now());
    }
  }
  Broken_ = true;
  if (HasContext_) {
    DeleteSecurityContext(&Context_);
    HasContext_ = false;
  }
  Connection_.Close();
}

}  // namespace windows

std::unique_ptr<TlsSession> NewTlsSession(TcpConnection connection) {
  return std::make_unique<windows::SchannelStream>(std::move(connection));
}

}  // namespace dorvane::platform
