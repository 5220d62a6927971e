#pragma once
// Each system's calls on its own sockets and its name service, for the code written once
// above them (ConnectRace.cpp, TcpConnection.cpp, HostLookup.cpp). A socket is kept in an
// int on every system, -1 for none. Defined in the system's TcpConnection.cpp and
// HostLookup.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Endpoint.h"
#include "platform/HostEndpoints.h"

namespace dorvane::platform::sockets {

using Clock = std::chrono::steady_clock;

enum class ConnectState { kFailed, kPending, kConnected };

// Empty when the system's sockets can be used, else why not.
std::string Unusable();

// Starts a non-blocking connect in a new socket (left in socket, also when the connect
// failed); error tells why it failed. The socket stays non-blocking for every later wait.
ConnectState StartConnect(const Endpoint& endpoint, int& socket, int& error);

// Waits until a connect of pending finishes or wakeUp comes; gives the index and the
// state of each socket the system reported on, in the order of pending. error tells why
// the latest of them failed.
std::vector<std::pair<std::size_t, ConnectState>> WaitForConnects(const std::vector<int>& pending,
                                                                  Clock::time_point wakeUp,
                                                                  int& error);

void Close(int socket);

// The local end of a connected socket.
std::optional<Endpoint> LocalEndpoint(int socket);

// The system's words for an error of StartConnect or WaitForConnects.
std::string ErrorText(int error);
// The system's error for a connect that ran out of time.
int TimedOutError();

// The system's lookup of host, of an address text only when addressTextOnly: the IPv4 and
// IPv6 endpoints of its answer in its order (maybe none), or why it failed.
HostEndpoints LookUp(const std::string& host, std::uint16_t port, bool addressTextOnly);

}  // namespace dorvane::platform::sockets
