#pragma once
// Listening sockets on loopback for connection tests: one that accepts connections into
// its queue, one whose queue is full so that a connect to it is never answered, and a
// port where nothing listens.

#include <optional>
#include <vector>

#include "platform/Endpoint.h"

namespace dorvane::testing {

class LoopbackListener {
 public:
  enum class Kind {
    kAnswering,   // connects complete (they wait in the queue; nobody accepts them)
    kUnanswered,  // the queue is full: the system drops every new connection request
  };

  LoopbackListener(platform::AddressFamily family, Kind kind);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const platform::Endpoint& Where() const { return Where_; }

 private:
  int Listener_ = -1;
  std::vector<int> Fillers_;  // our own connections that keep the queue full
  platform::Endpoint Where_;
};

// A loopback endpoint of the family where nothing listens (connections are refused).
platform::Endpoint RefusingEndpoint(platform::AddressFamily family);

// Whether this machine has the IPv6 loopback address ::1.
bool HasIPv6Loopback();

// The endpoint at the other end of a connected socket.
std::optional<platform::Endpoint> PeerOf(int socket);

// How many descriptors this process has open; -1 where the system cannot tell.
int OpenDescriptorCount();

}  // namespace dorvane::testing
