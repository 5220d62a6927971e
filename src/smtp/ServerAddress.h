#pragma once
// The server field of the mail as a host, a port and whether TLS starts at once.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

struct ServerAddress {
  Bytes Host;  // a name or an address literal without brackets
  std::uint16_t Port = 0;
  bool ImplicitTls = false;  // TLS from the first byte (smtps://, or port 465)
};

// The port on which TLS starts with the connection, after RFC 8314.
constexpr std::uint16_t kImplicitTlsPort = 465;

// Accepts "host", "host:port", an IPv4 address, an IPv6 address (two or more colons,
// no brackets: the whole text is the address), "[IPv6]" and "[IPv6]:port"; each of
// them may follow "smtps://" (implicit TLS, port 465 unless given) or "smtp://" (plain
// start, defaultPort unless given), in any case, with one "/" after it allowed. Without
// either, port 465 means implicit TLS. Blanks around the text are ignored. Nothing for
// an empty host or a port (given or default) that is not a number from 1 to 65535.
std::optional<ServerAddress> ParseServerAddress(std::string_view text, std::uint16_t defaultPort);

// The same forms without a scheme and with no meaning given to any port: "host",
// "host:port", an address, "[IPv6]", "[IPv6]:port".
std::optional<ServerAddress> ParseHostAndPort(std::string_view text, std::uint16_t defaultPort);

// "host:port", with an IPv6 address in brackets: "[::1]:25".
Bytes HostAndPort(const ServerAddress& server);

// Whether the host is an IPv4 or IPv6 address rather than a name.
bool IsAddressLiteral(std::string_view host);

// An IPv6 address in text form (RFC 4291 section 2.2), with an optional "%zone".
bool IsIpv6Literal(std::string_view text);

}  // namespace dorvane
