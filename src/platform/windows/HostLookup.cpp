#include <memory>
#include <string>

#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"
#include "platform/windows/Sockets.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform::sockets {

namespace {

struct AddressListFree {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using AddressList = std::unique_ptr<ADDRINFOW, AddressListFree>;

}  // namespace

// The wide lookup, so that a host name beyond ASCII reaches the system as typed.
HostEndpoints LookUp(const std::string& host, std::uint16_t port, bool addressTextOnly) {
  // An empty name is the local machine to the system; here it names no host at all.
  if (host.empty()) return {{}, "no host name"};
  if (!windows::SocketsStarted()) return {{}, "the system's sockets could not be started"};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (addressTextOnly ? AI_NUMERICHOST : 0);
  ADDRINFOW* first = nullptr;
  const std::wstring name = windows::WideFromUtf8(host);
  const std::wstring service = std::to_wstring(port);
  if (const int error = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &first); error != 0) {
    // No such name, or a name without an address; WSATRY_AGAIN (no answer) is neither.
    return {{}, windows::SocketErrorText(error), error == WSAHOST_NOT_FOUND || error == WSANO_DATA};
  }
  const AddressList list(first);
  return {EndpointsOf(list.get()), {}};
}

}  // namespace dorvane::platform::sockets
