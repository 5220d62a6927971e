#include "platform/HostLookup.h"

#include <memory>

#include "platform/windows/Sockets.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {

namespace {

struct AddressListFree {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using AddressList = std::unique_ptr<ADDRINFOW, AddressListFree>;

// The wide lookup, so that a host name beyond ASCII reaches the system as typed.
HostEndpoints Resolve(const std::string& host, std::uint16_t port, int flags) {
  // An empty name is the local machine to the system; here it names no host at all.
  if (host.empty()) return {{}, "no host name"};
  if (!windows::SocketsStarted()) return {{}, "the system's sockets could not be started"};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  ADDRINFOW* first = nullptr;
  const std::wstring name = windows::WideFromUtf8(host);
  const std::wstring service = std::to_wstring(port);
  if (const int error = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &first); error != 0) {
    return {{}, windows::SocketErrorText(error)};
  }
  const AddressList list(first);
  HostEndpoints found;
  for (const ADDRINFOW* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (const auto endpoint = windows::EndpointOf(entry->ai_addr, entry->ai_addrlen)) {
      found.Endpoints.push_back(*endpoint);
    }
  }
  if (found.Endpoints.empty()) found.Failure = "no IPv4 or IPv6 address";
  return found;
}

}  // namespace

std::vector<Endpoint> LookUpAddressText(const std::string& host, std::uint16_t port) {
  return Resolve(host, port, AI_NUMERICHOST).Endpoints;
}

HostEndpoints LookUpHost(const std::string& host, std::uint16_t port) {
  return Resolve(host, port, 0);
}

}  // namespace dorvane::platform
