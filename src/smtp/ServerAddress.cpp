#include "smtp/ServerAddress.h"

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

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One to four hex digits.
bool IsHexGroup(std::string_view group) {
  return !group.empty() && group.size() <= 4 &&
         std::all_of(group.begin(), group.end(), &IsHexDigit);
}

}  // namespace

// Complexity check waived: the RFC 4291 text forms, one
// check per rule, kept in one function so that it reads as the grammar does.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool IsIpv6Literal(std::string_view text) {
  if (const auto percent = text.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = text.substr(percent + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) {
          return IsHexDigit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '.' ||
                 c == '-' || c == '_';
        })) {
      return false;
    }
    text = text.substr(0, percent);
  }
  const auto gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  int groups = 0;
  // The groups of one side of "::" (or of the whole text); the last may be an IPv4 address.
  auto countGroups = [&groups](std::string_view side, bool lastSide) {
    if (side.empty()) return true;
    while (true) {
      const auto colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (colon == std::string_view::npos && lastSide &&
          group.find('.') != std::string_view::npos) {
        groups += 2;
        return IsAddressLiteral(group);
      }
      if (!IsHexGroup(group)) return false;
      ++groups;
      if (colon == std::string_view::npos) return true;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return countGroups(text, true) && groups == 8;
  return countGroups(text.substr(0, gap), false) && countGroups(text.substr(gap + 2), true) &&
         groups <= 7;
}

namespace {

// A host that no lookup can find: a blank or control byte inside, or a leading "-" that a
// resolver or a later tool could take for an option.
bool CannotBeHost(std::string_view host) {
  return host.empty() || host.starts_with('-') || std::any_of(host.begin(), host.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte <= 32 || byte == 127;
         });
}

std::optional<ServerAddress> Make(std::string_view host, std::optional<std::uint16_t> port) {
  if (CannotBeHost(host) || !port || *port == 0) {
    return std::nullopt;
  }
  return ServerAddress{Bytes(host), *port, false};
}

}  // namespace

std::optional<ServerAddress> ParseHostAndPort(std::string_view text, std::uint16_t defaultPort) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view rest = text.substr(close + 1);
    if (!IsIpv6Literal(text.substr(1, close - 1))) {
      return std::nullopt;
    }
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
  // No colon: a name or an IPv4 address; two or more: a bare IPv6 address, or nothing.
  if (colons >= 2 && !IsIpv6Literal(text)) {
    return std::nullopt;
  }
  return Make(text, defaultPort);
}

namespace {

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
