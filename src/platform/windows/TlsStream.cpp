#include "platform/TlsStream.h"

namespace dorvane::platform {

// A placeholder until the Schannel session lands: every TLS start fails as a setup fault,
// so a plain send works and a secure one says plainly why it cannot be made.
TlsOutcome StartTls(std::unique_ptr<ByteStream> connection, const TlsOptions&, Milliseconds) {
  if (connection) connection->Close();
  TlsOutcome outcome;
  outcome.Failure = TlsFailureKind::kSetup;
  outcome.Reason = "TLS is not available in this Windows build yet";
  return outcome;
}

}  // namespace dorvane::platform
