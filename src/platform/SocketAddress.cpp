/*
 * Converts between Endpoint and the system's socket addresses by copying whole structures, and
 * prints an endpoint as a bracketed literal. Address bytes stay in network order throughout; only
 * the port is swapped, so Endpoint::Port is in host order.
 */
#include "platform/SocketAddress.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <array>
#include <cstring>

namespace dorvane::platform {

std::optional<Endpoint> EndpointOf(const sockaddr* address, std::size_t length) {
  Endpoint endpoint;
  if (address == nullptr) {
    return std::nullopt;
  }
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in v4{};
    // Copied into a local of the right type instead of read through a cast pointer, which avoids
    // alignment and aliasing trouble.
    std::memcpy(&v4, address, sizeof v4);
    endpoint.Family = AddressFamily::kIPv4;
    // Fills four of the sixteen bytes; the others stay zero, so equal IPv4 endpoints also compare
    // equal.
    std::memcpy(endpoint.Address.data(), &v4.sin_addr, sizeof v4.sin_addr);
    endpoint.Port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    endpoint.Family = AddressFamily::kIPv6;
    std::memcpy(endpoint.Address.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
    endpoint.Port = ntohs(v6.sin6_port);
    endpoint.ScopeId = v6.sin6_scope_id;
    return endpoint;
  }
  return std::nullopt;
}

std::size_t SocketAddressOf(const Endpoint& endpoint, sockaddr_storage& address) {
  // Clears the whole storage, so nothing from an earlier use remains behind the shorter structure
  // copied in below.
  address = {};
  if (endpoint.Family == AddressFamily::kIPv4) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(endpoint.Port);
    std::memcpy(&v4.sin_addr, endpoint.Address.data(), sizeof v4.sin_addr);
    std::memcpy(&address, &v4, sizeof v4);
    return sizeof v4;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(endpoint.Port);
  std::memcpy(&v6.sin6_addr, endpoint.Address.data(), sizeof v6.sin6_addr);
  v6.sin6_scope_id = endpoint.ScopeId;
  std::memcpy(&address, &v6, sizeof v6);
  return sizeof v6;
}

std::string AddressLiteralOf(const Endpoint& endpoint) {
  // Each literal is built front to back: prepending to a temporary ("[" + text) makes
  // GCC 12 warn of an overlapping copy in optimised builds.
  std::array<char, INET6_ADDRSTRLEN> text{};
  const bool v4 = endpoint.Family == AddressFamily::kIPv4;
  // INET6_ADDRSTRLEN has room for the longest IPv6 text and its NUL, so it covers IPv4 too.
  // ScopeId does not appear in the text.
  if (inet_ntop(v4 ? AF_INET : AF_INET6, endpoint.Address.data(), text.data(), text.size()) ==
      nullptr) {
    return {};
  }
  return std::string(v4 ? "[" : "[IPv6:").append(text.data()).append("]");
}

}  // namespace dorvane::platform
