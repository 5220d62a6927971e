#include "mail/ProxySetting.h"

#include <utility>

#include "base/SecretText.h"
#include "smtp/ServerAddress.h"

namespace dorvane {

namespace {

constexpr std::uint16_t kDefaultProxyPort = 1080;
constexpr std::size_t kLongestLoginField = 255;  // RFC 1929
constexpr std::string_view kForm = "socks5://host:port or socks5h://host:port";

// Removes a scheme (any case) from the front of text; false when absent.
bool TakeScheme(std::string_view& text, std::string_view scheme) {
  if (text.size() < scheme.size() || CompareNoCase(text.substr(0, scheme.size()), scheme) != 0) {
    return false;
  }
  text.remove_prefix(scheme.size());
  return true;
}

// The text with its %XX escapes decoded; nothing for a "%" without two hex digits.
std::optional<SecretText> Unescaped(std::string_view text) {
  SecretText decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    decoded.Append(std::string_view(&c, 1));
  }
  return decoded;
}

// "user:password" into the proxy; false with problem set when it cannot be used.
bool TakeLogin(std::string_view userInfo, platform::SocksProxy& proxy, Bytes& problem) {
  const auto colon = userInfo.find(':');
  auto user = Unescaped(userInfo.substr(0, colon));
  auto password = colon == std::string_view::npos ? std::optional<SecretText>(SecretText())
                                                  : Unescaped(userInfo.substr(colon + 1));
  if (!user || !password) {
    problem = "a \"%\" in the user name or password must start an escape such as %40";
    return false;
  }
  const auto fits = [](const SecretText& field) {
    return !field.empty() && field.size() <= kLongestLoginField;
  };
  if (!fits(*user) || !fits(*password)) {
    problem = "a login is user:password@ before the host, each of 1 to 255 bytes";
    return false;
  }
  proxy.User = Bytes(user->View());
  proxy.Password = std::move(*password);
  return true;
}

}  // namespace

std::optional<platform::SocksProxy> ParseProxySetting(std::string_view text, Bytes& problem) {
  platform::SocksProxy proxy;
  if (TakeScheme(text, "socks5h://")) {
    proxy.ResolveAtProxy = true;
  } else if (!TakeScheme(text, "socks5://")) {
    problem = Bytes("a SOCKS 5 proxy, written ") + Bytes(kForm);
    return std::nullopt;
  }
  if (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    if (!TakeLogin(text.substr(0, at), proxy, problem)) {
      return std::nullopt;
    }
    text.remove_prefix(at + 1);
  }
  const auto address = ParseHostAndPort(text, kDefaultProxyPort);
  if (!address) {
    problem = Bytes("a host and a port from 1 to 65535 after the scheme: ") + Bytes(kForm);
    return std::nullopt;
  }
  proxy.Host = address->Host;
  proxy.Port = address->Port;
  return proxy;
}

Bytes ProxyTextShown(std::string_view text) {
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) {
    return Bytes(text);
  }
  const auto scheme = text.find("://");
  const std::size_t userStart = scheme == std::string_view::npos || scheme > at ? 0 : scheme + 3;
  const auto colon = text.substr(userStart, at - userStart).find(':');
  if (colon == std::string_view::npos) {
    return Bytes(text);
  }
  return Bytes(text.substr(0, userStart + colon + 1)) + "***" + Bytes(text.substr(at));
}

bool IsProxyLookupFailure(platform::SocksStatus status) {
  using S = platform::SocksStatus;
  return status == S::kProxyNotFound || status == S::kProxyLookupFailed ||
         status == S::kServerNotFound || status == S::kServerLookupFailed;
}

FailureKind KindOfProxyFailure(const platform::SocksOutcome& outcome) {
  using S = platform::SocksStatus;
  switch (outcome.Status) {
    case S::kConnected:
      return FailureKind::kNone;
    case S::kProxyNotFound:
    case S::kServerNotFound:
      return FailureKind::kNoHost;
    case S::kProxyLookupFailed:
    case S::kProxyUnreachable:
    case S::kServerLookupFailed:
    case S::kTimedOut:
    case S::kClosed:
      return FailureKind::kTemporary;
    case S::kLoginNeeded:
    case S::kLoginRefused:
      return FailureKind::kCredentials;
    case S::kNotSocks:
      return FailureKind::kPermanent;
    case S::kRefused:
      break;
  }
  switch (outcome.Reply) {
    case 1:  // a general failure
    case 3:  // network unreachable
    case 4:  // host unreachable
    case 5:  // connection refused
    case 6:  // TTL expired
      return FailureKind::kTemporary;
    default:  // not allowed, no CONNECT, no such address type, a code of no meaning
      return FailureKind::kPermanent;
  }
}

Bytes ProxyFailureReason(const platform::SocksOutcome& outcome, const platform::SocksProxy& proxy) {
  using S = platform::SocksStatus;
  Bytes reason = outcome.Failure;
  if (outcome.Status == S::kProxyNotFound) {
    reason += "; check the proxy's name in DORVANE_PROXY";
  } else if (outcome.Status == S::kServerNotFound) {
    reason += "; check the server name";
  } else if (outcome.Status == S::kLoginNeeded && proxy.User.empty()) {
    reason += "; give the proxy's login in DORVANE_PROXY as socks5://user:password@host:port";
  } else if (outcome.Status == S::kRefused && outcome.Reply == 8 && proxy.ResolveAtProxy) {
    reason += "; with socks5:// instead of socks5h:// the name is looked up here";
  }
  return reason;
}

}  // namespace dorvane
