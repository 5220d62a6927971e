/*
 * Turns the kind of a send's outcome into the process's exit code.
 */
#include "mail/ExitCodes.h"

#include "platform/Interruption.h"

namespace dorvane {

int ExitCodeFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNone:
      return kExitSent;
    case FailureKind::kTemporary:
      return kExitTempFail;
    case FailureKind::kNoHost:
      return kExitNoHost;
    case FailureKind::kPermanent:
      return kExitUnavailable;
    case FailureKind::kCredentials:
      return kExitNoPermission;
    case FailureKind::kInput:
      return kExitNoInput;
    case FailureKind::kAddress:
      return kExitDataError;
    case FailureKind::kConfig:
      return kExitConfig;
    case FailureKind::kInterrupted:
      return kExitSignalBase + platform::InterruptSignal();
  }
  // Reached only by a value outside the kinds above; without a default, a compiler can warn when a
  // new kind has no case.
  return kExitUnavailable;
}

}  // namespace dorvane
