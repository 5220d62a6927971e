#pragma once
// Conversions between the neutral Endpoint and the socket addresses of the system, written
// once: both systems lay out sockaddr_in and sockaddr_in6 alike and differ only in the
// headers that declare them.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Endpoint.h"

namespace dorvane::platform {

// The endpoint of an IPv4 or IPv6 socket address of length bytes; nothing for any other
// family or a length too short for the family.
std::optional<Endpoint> EndpointOf(const sockaddr* address, std::size_t length);

// The socket address of an endpoint, and its length.
std::size_t SocketAddressOf(const Endpoint& endpoint, sockaddr_storage& address);

// The IPv4 and IPv6 endpoints of a lookup's answer, in its order; AddressInfo is the
// system's addrinfo (the narrow or the wide one).
template <typename AddressInfo>
std::vector<Endpoint> EndpointsOf(const AddressInfo* list) {
  std::vector<Endpoint> endpoints;
  for (const AddressInfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (const auto endpoint = EndpointOf(entry->ai_addr, entry->ai_addrlen)) {
      endpoints.push_back(*endpoint);
    }
  }
  return endpoints;
}

// The endpoint's address as an SMTP address literal: "[192.0.2.1]" or "[IPv6:2001:db8::1]".
std::string AddressLiteralOf(const Endpoint& endpoint);

}  // namespace dorvane::platform
