#include "platform/windows/Sockets.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/windows/WideText.h"

namespace dorvane::platform::windows {

bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::optional<Endpoint> EndpointOf(const sockaddr* address, std::size_t length) {
  Endpoint endpoint;
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    endpoint.Family = AddressFamily::kIPv4;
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

int SocketAddressOf(const Endpoint& endpoint, sockaddr_storage& address) {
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

std::string SocketErrorText(int error) {
  // The usual failures of a client in the same words as on POSIX, so that a reason line
  // reads alike on both systems; the system's own words for the rest.
  switch (error) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAHOST_NOT_FOUND:
      return "Name or service not known";
    case WSATRY_AGAIN:
      return "Temporary failure in name resolution";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "socket error " + std::to_string(error);
  std::wstring words(text, length);
  LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  return Utf8FromWide(words);
}

}  // namespace dorvane::platform::windows
