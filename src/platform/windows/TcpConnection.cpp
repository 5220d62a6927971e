#include "platform/TcpConnection.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/Interruption.h"
#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"
#include "platform/windows/Sockets.h"

namespace dorvane::platform {

namespace {

using sockets::Clock;
using sockets::ConnectState;

// A socket kept in the connection's int: the system hands out small values and checks only
// the low 32 bits of a handle, as other libraries that store a socket in an int rely on.
SOCKET SocketOf(int descriptor) { return static_cast<SOCKET>(descriptor); }

timeval TimevalUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  const long long micros = std::clamp<long long>(left, 0, 1000000LL * INT_MAX);
  return timeval{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
}

enum class Readiness { kReady, kTimedOut, kFailed };

// How long one select may run before the wait looks for the user's interruption: a
// console event cannot wake a select.
constexpr auto kInterruptCheck = std::chrono::milliseconds(100);

// Waits until the socket can be read (or written) or deadline passes; fails once the
// user has interrupted the send.
Readiness WaitFor(SOCKET socket, bool forWriting, Clock::time_point deadline) {
  for (;;) {
    if (Interrupted()) return Readiness::kFailed;
    const auto slice = std::min(deadline, Clock::now() + kInterruptCheck);
    fd_set wanted;
    FD_ZERO(&wanted);
    FD_SET(socket, &wanted);
    timeval limit = TimevalUntil(slice);
    const int ready =
        select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr, nullptr, &limit);
    if (ready < 0) return Readiness::kFailed;
    if (ready > 0) return Readiness::kReady;
    if (slice == deadline) return Readiness::kTimedOut;
  }
}

}  // namespace

namespace sockets {

std::string Unusable() {
  return windows::SocketsStarted() ? std::string() : "the system's sockets could not be started";
}

ConnectState StartConnect(const Endpoint& endpoint, int& socket, int& error) {
  sockaddr_storage address{};
  const int length = static_cast<int>(SocketAddressOf(endpoint, address));
  const SOCKET opened = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (opened == INVALID_SOCKET) {
    error = WSAGetLastError();
    return ConnectState::kFailed;
  }
  socket = static_cast<int>(opened);
  // Not inherited by a process this one might start.
  SetHandleInformation(reinterpret_cast<HANDLE>(opened), HANDLE_FLAG_INHERIT, 0);
  // Our writes are already whole blocks or whole command groups: a small write (the "."
  // after the message) must not wait for the ACK of the one before it.
  const BOOL noDelay = TRUE;
  setsockopt(opened, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  u_long on = 1;
  if (ioctlsocket(opened, FIONBIO, &on) != 0) {
    error = WSAGetLastError();
    return ConnectState::kFailed;
  }
  if (connect(opened, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    return ConnectState::kConnected;
  }
  error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? ConnectState::kPending : ConnectState::kFailed;
}

// A connected socket shows as writable, a failed connect in the exception set, whose
// SO_ERROR tells why.
std::vector<std::pair<std::size_t, ConnectState>> WaitForConnects(const std::vector<int>& pending,
                                                                  Clock::time_point wakeUp,
                                                                  int& error) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  // FD_SETSIZE bounds one wait: the schedule never keeps that many attempts pending long.
  const std::size_t watched = std::min<std::size_t>(pending.size(), FD_SETSIZE);
  for (std::size_t i = 0; i < watched; ++i) {
    FD_SET(SocketOf(pending[i]), &writable);
    FD_SET(SocketOf(pending[i]), &failed);
  }
  // Short slices: the race looks for the user's interruption between them.
  timeval limit = TimevalUntil(std::min(wakeUp, Clock::now() + kInterruptCheck));
  std::vector<std::pair<std::size_t, ConnectState>> reported;
  if (select(0, nullptr, &writable, &failed, &limit) <= 0) return reported;
  for (std::size_t i = 0; i < watched; ++i) {
    if (FD_ISSET(SocketOf(pending[i]), &failed)) {
      int length = sizeof error;
      if (getsockopt(SocketOf(pending[i]), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0 ||
          error == 0) {
        error = WSAECONNREFUSED;
      }
      reported.emplace_back(i, ConnectState::kFailed);
    } else if (FD_ISSET(SocketOf(pending[i]), &writable)) {
      reported.emplace_back(i, ConnectState::kConnected);
    }
  }
  return reported;
}

void Close(int socket) { closesocket(SocketOf(socket)); }

std::optional<Endpoint> LocalEndpoint(int socket) {
  sockaddr_storage local{};
  int length = sizeof local;
  if (getsockname(SocketOf(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  return EndpointOf(reinterpret_cast<const sockaddr*>(&local), static_cast<std::size_t>(length));
}

std::string ErrorText(int error) { return windows::SocketErrorText(error); }

int TimedOutError() { return WSAETIMEDOUT; }

}  // namespace sockets

bool TcpConnection::SendAll(std::string_view bytes, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty() && IsOpen()) {
    const int ask = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = send(SocketOf(Descriptor_), bytes.data(), ask, 0);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
        WaitFor(SocketOf(Descriptor_), true, deadline) == Readiness::kReady) {
      continue;
    }
    return false;
  }
  return bytes.empty();
}

ReceiveResult TcpConnection::Receive(char* buffer, std::size_t size, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const int ask = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  while (IsOpen()) {
    const int received = recv(SocketOf(Descriptor_), buffer, ask, 0);
    if (received > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(received)};
    if (received == 0) return {ReceiveStatus::kClosed, 0};
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return {ReceiveStatus::kClosed, 0};
    if (error != WSAEWOULDBLOCK) return {ReceiveStatus::kFailed, 0};
    switch (WaitFor(SocketOf(Descriptor_), false, deadline)) {
      case Readiness::kTimedOut:
        return {ReceiveStatus::kTimedOut, 0};
      case Readiness::kFailed:
        return {ReceiveStatus::kFailed, 0};
      case Readiness::kReady:
        break;  // readable or closed: the next recv tells which
    }
  }
  return {ReceiveStatus::kFailed, 0};
}

}  // namespace dorvane::platform
