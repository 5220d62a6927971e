/*
 * Resolves a host text through sockets::LookUp in three ways: as an address text only, as a full
 * lookup, and as a full lookup under a deadline. The last tries the first before it hands the
 * second to CallBefore, so an address text needs no helper thread.
 */
#include "platform/HostLookup.h"

#include "platform/CallBefore.h"
#include "platform/SocketCalls.h"

namespace dorvane::platform {

std::vector<Endpoint> LookUpAddressText(const std::string& host, std::uint16_t port) {
  return sockets::LookUp(host, port, true).Endpoints;
}

HostEndpoints LookUpHost(const std::string& host, std::uint16_t port) {
  HostEndpoints found = sockets::LookUp(host, port, false);
  // An answer can hold no usable endpoint and yet no error; giving it words here lets callers
  // print Failure whenever Endpoints is empty.
  if (found.Endpoints.empty() && found.Failure.empty()) {
    found.Failure = "no IPv4 or IPv6 address";
    found.NameUnknown = true;
  }
  return found;
}

HostEndpoints LookUpHostBefore(const std::string& host, std::uint16_t port,
                               std::chrono::steady_clock::time_point deadline) {
  if (std::vector<Endpoint> literal = LookUpAddressText(host, port); !literal.empty()) {
    return {std::move(literal), {}};
  }
  // The helper thread gets its own copy of the host text: it may outlive this call.
  std::optional<HostEndpoints> found =
      CallBefore<HostEndpoints>(deadline, [host, port] { return LookUpHost(host, port); });
  // A time-out leaves NameUnknown false, because nobody said the name does not exist.
  return found ? std::move(*found) : HostEndpoints{{}, "name lookup timed out"};
}

}  // namespace dorvane::platform
