// The TLS stream on Schannel (SSPI). Its records travel over our own TcpConnection, so the
// handshake, every send and every receive are bounded as on the plain connection. Schannel
// is told to judge no certificate: the chain, the dates and the name are checked by
// CertificateCheck before a byte of the session is sent.

#include <windows.h>

#include "platform/TlsSession.h"
// windows.h first: the security headers need its types.
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/ClientIdentity.h"
#include "platform/File.h"
#include "platform/windows/CertificateCheck.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {

namespace {

using Clock = TlsSession::Clock;
using windows::CertificatePtr;
using windows::StorePtr;

// Enough for every record: the handshake's and the session's are read in pieces this big.
constexpr std::size_t kReadSize = 16 * 1024 + 512;
// A CA file larger than this is no PEM bundle.
constexpr std::size_t kMaxCaFileSize = 8 * 1024 * 1024;

constexpr ULONG kContextRequests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                   ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                   ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                   ISC_REQ_MANUAL_CRED_VALIDATION;

Milliseconds Remaining(Clock::time_point deadline) {
  return std::max(Milliseconds(0), std::chrono::ceil<Milliseconds>(deadline - Clock::now()));
}

// A token Schannel allocated for us to send.
struct ContextBufferFree {
  void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;

// The system's words for a status ("The message received was unexpected or badly
// formatted."), or its number when it has none.
std::string StatusText(SECURITY_STATUS status) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    result = windows::Utf8FromWide(std::wstring_view(text, length));
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
      result.pop_back();
    }
  }
  LocalFree(text);
  std::array<char, 32> number{};
  std::snprintf(number.data(), number.size(), "0x%08lx", static_cast<unsigned long>(status));
  return result.empty() ? std::string(number.data())
                        : result + " (" + std::string(number.data()) + ")";
}

std::string VersionName(DWORD protocol) {
  if ((protocol & SP_PROT_TLS1_3_CLIENT) != 0) return "TLSv1.3";
  if ((protocol & SP_PROT_TLS1_2_CLIENT) != 0) return "TLSv1.2";
  if ((protocol & SP_PROT_TLS1_1_CLIENT) != 0) return "TLSv1.1";
  if ((protocol & SP_PROT_TLS1_0_CLIENT) != 0) return "TLSv1";
  return "unknown";
}

// The CA file's certificates as a store, read through the program's own file layer.
TlsFailureKind LoadCaFile(const std::string& name, StorePtr& store, std::string& detail) {
  File file;
  std::string pem;
  if (file.OpenForReading(name) == FileOpenStatus::kOpened && file.Size() <= kMaxCaFileSize) {
    pem.resize(static_cast<std::size_t>(file.Size()));
    std::size_t filled = 0;
    while (filled < pem.size()) {
      const auto count = file.Read(pem.data() + filled, pem.size() - filled);
      if (!count || *count == 0) break;
      filled += *count;
    }
    pem.resize(filled);
  }
  store = windows::LoadPemCertificates(pem);
  if (!store) {
    detail = "the CA file " + name + " holds no readable certificate";
    return TlsFailureKind::kSetup;
  }
  return TlsFailureKind::kNone;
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

SchannelStream::~SchannelStream() {
  Close();
  if (HasCredentials_) {
    FreeCredentialsHandle(&Credentials_);
  }
}

TlsFailureKind SchannelStream::Prepare(const TlsOptions& options, std::string& detail) {
  if (!options.ClientCertificate.empty()) {
    detail = CheckClientIdentity(options.ClientCertificate, options.ClientKey).Detail;
    return TlsFailureKind::kSetup;
  }
  if (!options.CaFile.empty()) {
    if (const TlsFailureKind failure = LoadCaFile(options.CaFile, ExtraRoots_, detail);
        failure != TlsFailureKind::kNone) {
      return failure;
    }
  }
  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  credentials.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry{};
  const SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &credentials, nullptr, nullptr, &Credentials_, &expiry);
  if (status != SEC_E_OK) {
    detail = StatusText(status);
    return TlsFailureKind::kSetup;
  }
  HasCredentials_ = true;
  return TlsFailureKind::kNone;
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

TlsFailureKind SchannelStream::FailureOfConnection(Clock::time_point deadline) const {
  return Clock::now() >= deadline ? TlsFailureKind::kTimedOut : TlsFailureKind::kClosed;
}

TlsFailureKind SchannelStream::Handshake(const TlsOptions& options, Clock::time_point deadline,
                                         std::string& detail) {
  // SNI goes out for a name; an address is sent as none.
  std::wstring target =
      options.ServerNameIsAddress ? std::wstring() : windows::WideFromUtf8(options.ServerName);
  wchar_t* targetName = target.empty() ? nullptr : target.data();
  bool needInput = false;
  for (;;) {
    if (needInput) {
      switch (ReadMore(Remaining(deadline))) {
        case ReceiveStatus::kData:
          break;
        case ReceiveStatus::kTimedOut:
          return TlsFailureKind::kTimedOut;
        case ReceiveStatus::kClosed:
        case ReceiveStatus::kFailed:
          return TlsFailureKind::kClosed;
      }
    }
    // Schannel may otherwise wait for the rest of a "record" a plain-text server never sends.
    if (!StartsLikeTlsRecord(Incoming_)) {
      PlainAnswer_ = true;
      detail = "the server's answer is not TLS";
      return TlsFailureKind::kHandshake;
    }
    SecBuffer input[2] = {{static_cast<ULONG>(Incoming_.size()), SECBUFFER_TOKEN, Incoming_.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
    ULONG granted = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &Credentials_, HasContext_ ? &Context_ : nullptr, targetName, kContextRequests, 0, 0,
        HasContext_ ? &inputDescription : nullptr, 0, &Context_, &outputDescription, &granted,
        nullptr);
    if (!HasContext_ && status != SEC_I_CONTINUE_NEEDED) {
      SendToken(output[0], deadline);
      detail = StatusText(status);
      return TlsFailureKind::kSetup;
    }
    HasContext_ = true;
    // A token goes out even with an error: it is the alert that tells the server why.
    const bool sent = SendToken(output[0], deadline);
    switch (status) {
      case SEC_E_OK:
        if (!sent) {
          return FailureOfConnection(deadline);
        }
        KeepExtra(input, 2);  // the first records of the session may have come along
        if (QueryContextAttributesW(&Context_, SECPKG_ATTR_STREAM_SIZES, &Sizes_) != SEC_E_OK ||
            Sizes_.cbMaximumMessage == 0) {
          detail = "the session gave no record sizes";
          return TlsFailureKind::kHandshake;
        }
        Broken_ = false;
        return TlsFailureKind::kNone;
      case SEC_I_CONTINUE_NEEDED:
        if (!sent) {
          return FailureOfConnection(deadline);
        }
        KeepExtra(input, 2);
        needInput = Incoming_.empty();
        break;
      case SEC_E_INCOMPLETE_MESSAGE:
        needInput = true;
        break;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        needInput = false;  // asked for a certificate of ours: there is none, go on
        break;
      default:
        detail = StatusText(status);
        return TlsFailureKind::kHandshake;
    }
  }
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
  facts.Subject = windows::SubjectText(*certificate);
  facts.Issuer = windows::IssuerText(*certificate);
  facts.Fingerprint = windows::Sha256Of(*certificate);
  const windows::CertificateVerdict verdict =
      windows::CheckServerCertificate(*certificate, ExtraRoots_.get(), options);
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
    facts.Cipher = windows::Utf8FromWide(cipher.szCipherSuite);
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

}  // namespace

std::unique_ptr<TlsSession> NewTlsSession(TcpConnection connection) {
  return std::make_unique<SchannelStream>(std::move(connection));
}

}  // namespace dorvane::platform
