#include "support/LoopbackListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/posix/SocketAddress.h"

namespace dorvane::testing {

namespace {

using platform::AddressFamily;
using platform::Endpoint;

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
  socklen_t length = platform::posix::SocketAddressOf(where, address);
  const int bound = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bound < 0 || bind(bound, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (bound >= 0) close(bound);
    return -1;
  }
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  where.Port = platform::posix::EndpointOf(reinterpret_cast<sockaddr*>(&address), length)->Port;
  return bound;
}

// Starts a connect to the endpoint and gives whether it completed within a short wait.
bool ConnectsSoon(const Endpoint& where, int& client) {
  sockaddr_storage address{};
  const socklen_t length = platform::posix::SocketAddressOf(where, address);
  client = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  pollfd entry{client, POLLOUT, 0};
  return poll(&entry, 1, 300) == 1;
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
  for (const int filler : Fillers_) close(filler);
  close(Listener_);
}

Endpoint RefusingEndpoint(AddressFamily family) {
  Endpoint where;
  const int probe = BoundSocket(family, where);
  if (probe < 0) throw std::runtime_error("cannot bind on loopback");
  close(probe);
  return where;
}

bool HasIPv6Loopback() {
  Endpoint where;
  const int probe = BoundSocket(AddressFamily::kIPv6, where);
  if (probe < 0) return false;
  close(probe);
  return true;
}

std::optional<Endpoint> PeerOf(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return platform::posix::EndpointOf(reinterpret_cast<sockaddr*>(&address), length);
}

int OpenDescriptorCount() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<int>(std::distance(begin(entries), end(entries)));
}

}  // namespace dorvane::testing
