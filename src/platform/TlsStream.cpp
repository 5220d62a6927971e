/*
 * StartTls takes one TlsSession through Prepare, Handshake and Check, each entered only if the
 * step before gave kNone. The session's facts are then read, and a pinned fingerprint is compared
 * with them. Success hands the session out as the stream; failure turns the kind, the library's
 * detail and the facts into one sentence through DescribeTlsFailure. StartsLikeTlsRecord stands
 * apart and judges bytes alone.
 */
#include "platform/TlsStream.h"

#include "platform/CertificateName.h"
#include "platform/TlsSession.h"

namespace dorvane::platform {

namespace {

std::string Server(const TlsOptions& options) {
  return options.ServerNameIsAddress ? "the address " + options.ServerName : options.ServerName;
}

std::string WithDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

std::string DescribeTlsFailure(TlsFailureKind kind, const TlsOptions& options,
                               const std::string& detail, const TlsFacts& facts) {
  std::string text;
  switch (kind) {
    case TlsFailureKind::kNone:
      return {};
    case TlsFailureKind::kSetup:
      text = WithDetail("TLS could not be set up", detail);
      break;
    case TlsFailureKind::kTimedOut:
      text = "the TLS handshake with " + options.ServerName + " did not finish in time";
      break;
    case TlsFailureKind::kClosed:
      text = options.ServerName + " closed the connection during the TLS handshake";
      break;
    case TlsFailureKind::kHandshake:
      text = WithDetail("the TLS handshake with " + options.ServerName + " failed", detail);
      break;
    case TlsFailureKind::kUntrusted:
      text = WithDetail(
          "the certificate of " + options.ServerName + " is not signed by a trusted authority",
          detail);
      break;
    case TlsFailureKind::kNameMismatch:
      text = "the certificate is not for " + Server(options);
      break;
    case TlsFailureKind::kExpired:
      text =
          WithDetail("the certificate of " + options.ServerName + " is out of its dates", detail);
      break;
    case TlsFailureKind::kCertificate:
      text = WithDetail("the certificate of " + options.ServerName + " was refused", detail);
      break;
    case TlsFailureKind::kNotPinned:
      text = "the certificate of " + options.ServerName +
             " is not the pinned one: its SHA-256 fingerprint is " +
             (facts.Fingerprint.empty() ? "unknown" : FingerprintText(facts.Fingerprint)) +
             ", the pinned one " + FingerprintText(options.Fingerprint);
      break;
  }
  // Reached by every kind but kNone, which has returned. Empty facts, as when no certificate came,
  // add nothing.
  if (!facts.Subject.empty() || !facts.Issuer.empty()) {
    text += "; certificate subject \"" + facts.Subject + "\", issuer \"" + facts.Issuer + "\"";
  }
  return text;
}

std::string FingerprintText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    // A plain char may be negative, and its shifted value would then index before kDigits. The
    // bytes 0x0A and 0xFF give "0A:FF".
    const auto byte = static_cast<unsigned char>(c);
    text += text.empty() ? "" : ":";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

bool StartsLikeTlsRecord(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // A plain greeting such as "220 " begins with 0x32, above 0x17, and gives false. The size tests
  // come first, so no byte past the end is read.
  return (bytes.empty() || (byte(0) >= 0x14 && byte(0) <= 0x17)) &&
         (bytes.size() < 2 || byte(1) == 0x03);
}

TlsOutcome StartTls(TcpConnection connection, const TlsOptions& options, Milliseconds timeout) {
  TlsOutcome outcome;
  // A name is sent and checked without its final dot, on every system alike.
  TlsOptions trimmed = options;
  if (!trimmed.ServerNameIsAddress) {
    trimmed.ServerName = CertificateHostName(options.ServerName);
  }
  // A pin is the whole judgement: the library checks nothing, the fingerprint decides below.
  if (!options.Fingerprint.empty()) {
    trimmed.Verify = false;
  }
  // The first reason that applies is kept, and it becomes the detail of the kSetup sentence.
  const char* unusable = !connection.IsOpen() ? "no open TCP connection"
                         : trimmed.ServerName.empty()
                             ? "not a host name to check the certificate against"
                             : nullptr;
  if (unusable != nullptr) {
    outcome.Failure = TlsFailureKind::kSetup;
    outcome.Reason = DescribeTlsFailure(outcome.Failure, options, unusable, {});
    // The connection was taken by value and not yet moved on, so returning destroys it and closes
    // the socket.
    return outcome;
  }
  // Only Handshake is given the deadline, but the time Prepare takes counts against it as well.
  const auto deadline = TlsSession::Clock::now() + timeout;
  std::unique_ptr<TlsSession> session = NewTlsSession(std::move(connection));
  std::string detail;
  outcome.Failure = session->Prepare(trimmed, detail);
  if (outcome.Failure == TlsFailureKind::kNone) {
    outcome.Failure = session->Handshake(trimmed, deadline, detail);
  }
  if (outcome.Failure == TlsFailureKind::kNone) {
    outcome.Failure = session->Check(trimmed, detail);
  }
  // Read after a failure too, since its sentence names the certificate. It has to come before the
  // pin test, which needs the fingerprint; a session asked for its facts as established can
  // therefore still fail as kNotPinned.
  outcome.Facts = session->Facts(trimmed, outcome.Failure == TlsFailureKind::kNone);
  if (outcome.Failure == TlsFailureKind::kNone && !trimmed.Fingerprint.empty()) {
    outcome.Facts.Pinned = outcome.Facts.Fingerprint == trimmed.Fingerprint;
    if (!outcome.Facts.Pinned) {
      outcome.Failure = TlsFailureKind::kNotPinned;
    }
  }
  if (outcome.Failure != TlsFailureKind::kNone) {
    // Asked before the sentence is made and while the session still exists; it is destroyed on
    // return.
    outcome.Facts.PlainTextAnswer = session->AnsweredInPlainText();
    outcome.Reason = DescribeTlsFailure(outcome.Failure, trimmed, detail, outcome.Facts);
    return outcome;  // the session closes the connection as it goes
  }
  // The one place Stream is set, so a null Stream goes with every failure.
  outcome.Stream = std::move(session);
  return outcome;
}

}  // namespace dorvane::platform
