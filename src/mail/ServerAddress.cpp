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
  return ServerAddress{Bytes(host), *port, false};
}

// The host and port forms, without a scheme.
std::optional<ServerAddress> ParseHostAndPort(std::string_view text, std::uint16_t defaultPort) {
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

// Removes a scheme ("smtps://", any case) from the front of text; false when absent.
bool TakeScheme(std::string_view& text, std::string_view scheme) {
  if (text.size() < scheme.size() || CompareNoCase(text.substr(0, scheme.size()), scheme) != 0) {
    return false;
  }
  text.remove_prefix(scheme.size());
  if (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return true;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text, std::uint16_t defaultPort) {
  text = TrimBlanksAndTabs(text);
  if (TakeScheme(text, "smtps://")) {
    auto address = ParseHostAndPort(text, kImplicitTlsPort);
    if (address) {
      address->ImplicitTls = true;
    }
    return address;
  }
  if (TakeScheme(text, "smtp://")) {
    return ParseHostAndPort(text, defaultPort);
  }
  auto address = ParseHostAndPort(text, defaultPort);
  if (address) {
    address->ImplicitTls = address->Port == kImplicitTlsPort;
  }
  return address;
}

bool IsAddressLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    return true;  // only an IPv6 address holds a colon
  }
  // Four decimal numbers of at most three digits, joined by dots.
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), &IsDecimalDigit) || std::stoi(Bytes(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) {
      return parts == 4;
    }
    host.remove_prefix(dot + 1);
  }
}

Bytes HostAndPort(const ServerAddress& server) {
  const bool ipv6 = server.Host.find(':') != Bytes::npos;
  return (ipv6 ? "[" + server.Host + "]" : server.Host) + ":" + std::to_string(server.Port);
}

}  // namespace dorvane
