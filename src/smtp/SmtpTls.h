#pragma once
// What the mailer asks of a TLS session and how it tells of one: the options for a
// server, the trace line of a session, and the reason line of a failed handshake.

#include "base/Bytes.h"
#include "platform/TlsStream.h"
#include "smtp/ServerAddress.h"
#include "smtp/SessionSettings.h"

namespace dorvane {

// The server's host checked as a name (and sent as SNI) or as an address, with the
// user's CA file, verification setting, pinned fingerprint and client certificate.
platform::TlsOptions TlsOptionsFor(const ServerAddress& server, const SessionSettings& settings);

// "TLSv1.3, TLS_AES_256_GCM_SHA384; certificate subject "CN=...", issuer "CN=...", SHA-256
// AB:CD:...; certificate verified", "certificate pinned by DORVANE_TLS_FINGERPRINT", or
// "certificate NOT verified (DORVANE_TLS_VERIFY=0: ...)".
Bytes DescribeTlsSession(const platform::TlsFacts& facts);

// The reason line of a failed handshake: the platform's reason, and the likely fix where
// the fault points at one (a certificate of an unknown authority, a plain answer to TLS
// from the first byte).
Bytes TlsFailureReason(platform::TlsFailureKind failure, const Bytes& reason,
                       const platform::TlsFacts& facts, const ServerAddress& server);

}  // namespace dorvane
