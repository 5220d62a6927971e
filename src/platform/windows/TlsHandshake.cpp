// The Schannel session's start: the credentials (TLS 1.2 and newer, a CA file's
// authorities kept for the check), then the handshake's tokens over our own connection,
// each wait bounded by the deadline.

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/ClientIdentity.h"
#include "platform/File.h"
#include "platform/windows/SystemMessage.h"
#include "platform/windows/TlsStream.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform::windows {

namespace {

// A CA file larger than this is no PEM bundle.
constexpr std::size_t kMaxCaFileSize = 8 * 1024 * 1024;

// The system's words for a status ("The message received was unexpected or badly
// formatted."), or its number when it has none.
std::string StatusText(SECURITY_STATUS status) {
  const std::string words =
      SystemMessageText(static_cast<unsigned long>(status)).value_or(std::string());
  std::array<char, 32> number{};
  std::snprintf(number.data(), number.size(), "0x%08lx", static_cast<unsigned long>(status));
  return words.empty() ? std::string(number.data())
                       : words + " (" + std::string(number.data()) + ")";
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
  store = LoadPemCertificates(pem);
  if (!store) {
    detail = "the CA file " + name + " holds no readable certificate";
    return TlsFailureKind::kSetup;
  }
  return TlsFailureKind::kNone;
}

}  // namespace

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

TlsFailureKind SchannelStream::FailureOfConnection(Clock::time_point deadline) const {
  return Clock::now() >= deadline ? TlsFailureKind::kTimedOut : TlsFailureKind::kClosed;
}

TlsFailureKind SchannelStream::Handshake(const TlsOptions& options, Clock::time_point deadline,
                                         std::string& detail) {
  // SNI goes out for a name; an address is sent as none.
  std::wstring target =
      options.ServerNameIsAddress ? std::wstring() : WideFromUtf8(options.ServerName);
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

}  // namespace dorvane::platform::windows
