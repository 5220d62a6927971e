#pragma once
// Turning a host text into the endpoints to connect to. The system's name lookup has no
// time limit of its own; LookUpHostBefore gives it one.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Endpoint.h"
#include "platform/HostEndpoints.h"

namespace dorvane::platform {

// The endpoint of an IPv4 or IPv6 address text ("192.0.2.1", "::1"); empty for any other
// text. Asks no name service, so it never waits.
std::vector<Endpoint> LookUpAddressText(const std::string& host, std::uint16_t port);

// Every TCP endpoint of the host, IPv4 and IPv6, in the order the system prefers. May wait
// on the network for as long as the system takes.
HostEndpoints LookUpHost(const std::string& host, std::uint16_t port);

// LookUpHost that gives up at deadline. An address text is answered at once; a name is
// looked up on a helper thread, which is left to finish on its own when the deadline
// passes (see CallBefore).
HostEndpoints LookUpHostBefore(const std::string& host, std::uint16_t port,
                               std::chrono::steady_clock::time_point deadline);

}  // namespace dorvane::platform
