#pragma once
// The few socket calls the scripted peer needs, the same on POSIX and on Windows. A
// socket is kept in an int on both (Windows checks only a handle's low 32 bits).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace dorvane::testing::peer {

#ifdef _WIN32
using SocketLength = int;
inline int OpenTcpSocket() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline int AcceptOne(int listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline void CloseSocket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }
// Readable within timeout milliseconds: more than 0; 0 when the time ran out.
inline int WaitReadable(int socket, int timeout) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, timeout);
}
inline int WaitWritable(int socket, int timeout) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLWRNORM, 0};
  return ::WSAPoll(&entry, 1, timeout);
}
// Sends what the socket takes without waiting: the count sent, 0 when it takes nothing
// now, less than 0 when the connection is gone.
inline long SendNow(int socket, const char* bytes, std::size_t size) {
  u_long nonBlocking = 1;
  ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonBlocking);
  const int sent = ::send(static_cast<SOCKET>(socket), bytes, static_cast<int>(size), 0);
  if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  return sent == 0 ? -1 : sent;
}
#else
using SocketLength = socklen_t;
inline int OpenTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int AcceptOne(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void CloseSocket(int socket) { ::close(socket); }
inline int WaitReadable(int socket, int timeout) {
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, timeout);
}
inline int WaitWritable(int socket, int timeout) {
  pollfd entry{socket, POLLOUT, 0};
  return ::poll(&entry, 1, timeout);
}
inline long SendNow(int socket, const char* bytes, std::size_t size) {
  const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return sent == 0 ? -1 : static_cast<long>(sent);
}
#endif

// Loopback address with port (0: any free port).
inline sockaddr_in LoopbackAddress(unsigned short port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace dorvane::testing::peer
