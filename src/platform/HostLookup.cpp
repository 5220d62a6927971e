#include "platform/HostLookup.h"

#include "platform/CallBefore.h"

namespace dorvane::platform {

HostEndpoints LookUpHostBefore(const std::string& host, std::uint16_t port,
                               std::chrono::steady_clock::time_point deadline) {
  if (std::vector<Endpoint> literal = LookUpAddressText(host, port); !literal.empty()) {
    return {std::move(literal), {}};
  }
  // The helper thread gets its own copy of the host text: it may outlive this call.
  std::optional<HostEndpoints> found =
      CallBefore<HostEndpoints>(deadline, [host, port] { return LookUpHost(host, port); });
  return found ? std::move(*found) : HostEndpoints{{}, "name lookup timed out"};
}

}  // namespace dorvane::platform
