#include "platform/windows/Sockets.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/SystemMessage.h"

namespace dorvane::platform::windows {

bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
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
  if (std::optional<std::string> words = SystemMessageText(static_cast<unsigned long>(error))) {
    return *words;
  }
  return "socket error " + std::to_string(error);
}

}  // namespace dorvane::platform::windows
