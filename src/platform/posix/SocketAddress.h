#pragma once
// Conversions between the neutral Endpoint and the socket addresses of the system.

#include <sys/socket.h>

#include <optional>

#include "platform/Endpoint.h"

namespace dorvane::platform::posix {

// The endpoint of an IPv4 or IPv6 socket address of length bytes; nothing for any other
// family or a length too short for the family.
std::optional<Endpoint> EndpointOf(const sockaddr* address, socklen_t length);

// The socket address of an endpoint, and its length.
socklen_t SocketAddressOf(const Endpoint& endpoint, sockaddr_storage& address);

}  // namespace dorvane::platform::posix
