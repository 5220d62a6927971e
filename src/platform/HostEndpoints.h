#pragma once
// What a host lookup gives: the endpoints of the host, or why there are none. Apart from
// HostLookup.h so that the system's calls (SocketCalls.h) can give it without including
// the lookup above them.

#include <string>
#include <vector>

#include "platform/Endpoint.h"

namespace dorvane::platform {

struct HostEndpoints {
  std::vector<Endpoint> Endpoints;  // empty when the lookup failed
  std::string Failure;              // why it failed, in the system's words
  // The name service answered that the name does not exist or has no address: asking
  // again will not help. Not for a failure to get an answer (no server, a time-out).
  bool NameUnknown = false;
};

}  // namespace dorvane::platform
