// Schannel presents a certificate only from a certificate store, with its key held by a
// key provider of the system; a PEM key would have to be decoded and imported into one
// for every run. Refused plainly instead of being ignored.

#include "platform/ClientIdentity.h"

namespace dorvane::platform {

ClientIdentityCheck CheckClientIdentity(const std::string& /*certificateFile*/,
                                        const std::string& /*keyFile*/) {
  return {ClientIdentityFault::kUnsupported,
          "a client certificate is not supported by the Windows program (Schannel takes no "
          "PEM key)"};
}

}  // namespace dorvane::platform
