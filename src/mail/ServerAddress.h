#pragma once
// The server field of the mail as a host and a port.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

struct ServerAddress {
  Bytes Host;  // a name or an address literal without brackets
  std::uint16_t Port = 0;
};

// Accepts "host", "host:port", an IPv4 address, an IPv6 address (two or more colons,
// no brackets: the whole text is the address), "[IPv6]" and "[IPv6]:port"; blanks
// around the text are ignored. Without a port, defaultPort. Nothing for an empty
// host or a port (given or default) that is not a number from 1 to 65535.
std::optional<ServerAddress> ParseServerAddress(std::string_view text, std::uint16_t defaultPort);

// "host:port", with an IPv6 address in brackets: "[::1]:25".
Bytes HostAndPort(const ServerAddress& server);

}  // namespace dorvane
