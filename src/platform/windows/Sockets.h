#pragma once
// Winsock for the connection and the name lookup: started once per process, and the
// conversions between the neutral Endpoint and the system's socket addresses.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <string>

#include "platform/Endpoint.h"

namespace dorvane::platform::windows {

// Starts Winsock on first use; it stays started until the process ends. False when the
// system refused.
bool SocketsStarted();

// The endpoint of an IPv4 or IPv6 socket address of length bytes; nothing for any other
// family or a length too short for the family.
std::optional<Endpoint> EndpointOf(const sockaddr* address, std::size_t length);

// The socket address of an endpoint, and its length.
int SocketAddressOf(const Endpoint& endpoint, sockaddr_storage& address);

// The system's words for a Winsock error code, without the trailing line break.
std::string SocketErrorText(int error);

}  // namespace dorvane::platform::windows
