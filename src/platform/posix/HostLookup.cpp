/*
 * Resolves a host by one blocking getaddrinfo call and gives its endpoints, or the system's words
 * and whether the name is unknown.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"

namespace dorvane::platform::sockets {

namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// NXDOMAIN, or a name without an address; EAI_AGAIN (no answer, SERVFAIL) is not.
bool NameUnknown(int error) {
#ifdef EAI_NODATA
  if (error == EAI_NODATA) return true;
#endif
  return error == EAI_NONAME;
}

}  // namespace

HostEndpoints LookUp(const std::string& host, std::uint16_t port, bool addressTextOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type each address could come once for every type.
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST keeps the call from asking a name service, so a host that is no address text
  // fails.
  hints.ai_flags = AI_NUMERICSERV | (addressTextOnly ? AI_NUMERICHOST : 0);
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &first);
      error != 0) {
    return {{}, gai_strerror(error), NameUnknown(error)};
  }
  // Owned only after success; freed once EndpointsOf has read it.
  const AddressList list(first);
  return {EndpointsOf(list.get()), {}};
}

}  // namespace dorvane::platform::sockets
