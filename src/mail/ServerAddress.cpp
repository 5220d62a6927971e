#include "mail/ServerAddress.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/Bytes.h"

namespace dorvane {

namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), &IsDecimalDigit)) {
    return std::nullopt;
  }
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number == 0 || number > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(number);
}

std::optional<ServerAddress> Make(std::string_view host, std::optional<std::uint16_t> port) {
  if (host.empty() || !port || *port == 0) {
    return std::nullopt;
  }
  return ServerAddress{Bytes(host), *port};
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text, std::uint16_t defaultPort) {
  text = TrimBlanksAndTabs(text);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) {
      return Make(text.substr(1, close - 1), defaultPort);
    }
    if (!rest.starts_with(':')) {
      return std::nullopt;
    }
    return Make(text.substr(1, close - 1), ParsePort(rest.substr(1)));
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons == 1) {
    const auto colon = text.find(':');
    return Make(text.substr(0, colon), ParsePort(text.substr(colon + 1)));
  }
  // No colon: a name or an IPv4 address; two or more: a bare IPv6 address.
  return Make(text, defaultPort);
}

Bytes HostAndPort(const ServerAddress& server) {
  const bool ipv6 = server.Host.find(':') != Bytes::npos;
  return (ipv6 ? "[" + server.Host + "]" : server.Host) + ":" + std::to_string(server.Port);
}

}  // namespace dorvane
