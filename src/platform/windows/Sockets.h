#pragma once
// Winsock for the connection and the name lookup: started once per process, and its
// errors in words.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace dorvane::platform::windows {

// Starts Winsock on first use; it stays started until the process ends. False when the
// system refused.
bool SocketsStarted();

// The system's words for a Winsock error code, without the trailing line break.
std::string SocketErrorText(int error);

}  // namespace dorvane::platform::windows
