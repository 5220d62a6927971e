#include "platform/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "platform/posix/SocketAddress.h"

namespace dorvane::platform {

namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

HostEndpoints Resolve(const std::string& host, std::uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &first);
      error != 0) {
    return {{}, gai_strerror(error)};
  }
  const AddressList list(first);
  HostEndpoints found;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (const auto endpoint = posix::EndpointOf(entry->ai_addr, entry->ai_addrlen)) {
      found.Endpoints.push_back(*endpoint);
    }
  }
  if (found.Endpoints.empty()) {
    found.Failure = "no IPv4 or IPv6 address";
  }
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
