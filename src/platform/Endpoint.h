#pragma once
// A TCP endpoint, an IP address and a port, in a form that every platform layer can turn
// into its own socket address.

#include <array>
#include <cstdint>

namespace dorvane::platform {

enum class AddressFamily : std::uint8_t { kIPv4, kIPv6 };

struct Endpoint {
  AddressFamily Family = AddressFamily::kIPv4;
  std::array<std::uint8_t, 16> Address{};  // network byte order; IPv4 fills the first four
  std::uint16_t Port = 0;
  std::uint32_t ScopeId = 0;  // the interface of a link-local IPv6 address

  bool operator==(const Endpoint&) const = default;
};

}  // namespace dorvane::platform
