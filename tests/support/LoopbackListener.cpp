#include "support/LoopbackListener.h"

#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "platform/SocketAddress.h"
#include "platform/windows/Sockets.h"
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SocketAddress.h"
#endif

namespace dorvane::testing {

namespace {

using platform::AddressFamily;
using platform::Endpoint;

// The few calls that differ between the systems; a socket is kept in an int on both.
#ifdef _WIN32
using SocketLength = int;
int OpenSocket(int family) {
  if (!platform::windows::SocketsStarted()) return -1;
  const SOCKET opened = socket(family, SOCK_STREAM, IPPROTO_TCP);
  return opened == INVALID_SOCKET ? -1 : static_cast<int>(opened);
}
void CloseSocket(int socket) { closesocket(static_cast<SOCKET>(socket)); }
bool MakeNonBlocking(int socket) {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}
bool WritableWithin(int socket, int milliseconds) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLWRNORM, 0};
  return WSAPoll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLWRNORM) != 0;
}
#else
using SocketLength = socklen_t;
int OpenSocket(int family) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void CloseSocket(int socket) { close(socket); }
bool MakeNonBlocking(int socket) {
  const int flags = fcntl(socket, F_GETFL);
  return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool WritableWithin(int socket, int milliseconds) {
  pollfd entry{socket, POLLOUT, 0};
  return poll(&entry, 1, milliseconds) == 1;
}
#endif

Endpoint LoopbackAddress(AddressFamily family) {
  Endpoint endpoint;
  endpoint.Family = family;
  if (family == AddressFamily::kIPv4) {
    endpoint.Address = {127, 0, 0, 1};
  } else {
    endpoint.Address[15] = 1;
  }
  return endpoint;
}

// A socket bound to an ephemeral loopback port of the family, and that port's endpoint.
int BoundSocket(AddressFamily family, Endpoint& where) {
  where = LoopbackAddress(family);
  sockaddr_storage address{};
  auto length = static_cast<SocketLength>(platform::SocketAddressOf(where, address));
  const int bound = OpenSocket(address.ss_family);
  if (bound < 0 || bind(bound, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (bound >= 0) CloseSocket(bound);
    return -1;
  }
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  where.Port =
      platform::EndpointOf(reinterpret_cast<sockaddr*>(&address), static_cast<std::size_t>(length))
          ->Port;
  return bound;
}

// Starts a connect to the endpoint and gives whether it completed within a short wait.
bool ConnectsSoon(const Endpoint& where, int& client) {
  sockaddr_storage address{};
  const auto length = static_cast<SocketLength>(platform::SocketAddressOf(where, address));
  client = OpenSocket(address.ss_family);
  if (client < 0 || !MakeNonBlocking(client)) return false;
  if (connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  return WritableWithin(client, 300);
}

}  // namespace

LoopbackListener::LoopbackListener(AddressFamily family, Kind kind) {
  Listener_ = BoundSocket(family, Where_);
  // The smallest queue; an unanswered listener fills it with connections of its own
  // until one stays pending, which proves that the system drops further requests.
  if (Listener_ < 0 || listen(Listener_, kind == Kind::kAnswering ? SOMAXCONN : 0) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  if (kind == Kind::kUnanswered) {
    for (bool filled = false; !filled;) {
      if (Fillers_.size() > 16) throw std::runtime_error("the listen queue does not fill");
      int filler = -1;
      filled = !ConnectsSoon(Where_, filler);
      Fillers_.push_back(filler);
    }
  }
}

LoopbackListener::~LoopbackListener() {
  for (const int filler : Fillers_) {
    if (filler >= 0) CloseSocket(filler);
  }
  CloseSocket(Listener_);
}

Endpoint RefusingEndpoint(AddressFamily family) {
  Endpoint where;
  const int probe = BoundSocket(family, where);
  if (probe < 0) throw std::runtime_error("cannot bind on loopback");
  CloseSocket(probe);
  return where;
}

bool HasIPv6Loopback() {
  Endpoint where;
  const int probe = BoundSocket(AddressFamily::kIPv6, where);
  if (probe < 0) return false;
  CloseSocket(probe);
  return true;
}

std::optional<Endpoint> PeerOf(int socket) {
  sockaddr_storage address{};
  SocketLength length = sizeof address;
#ifdef _WIN32
  const SOCKET native = static_cast<SOCKET>(socket);
#else
  const int native = socket;
#endif
  if (getpeername(native, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return platform::EndpointOf(reinterpret_cast<sockaddr*>(&address),
                              static_cast<std::size_t>(length));
}

#ifdef _WIN32
// A socket is one of the process's handles. A process always holds some, so a count of
// none means the system does not count them (Wine).
int OpenDescriptorCount() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
  return static_cast<int>(count);
}
#else
int OpenDescriptorCount() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<int>(std::distance(begin(entries), end(entries)));
}
#endif

}  // namespace dorvane::testing
