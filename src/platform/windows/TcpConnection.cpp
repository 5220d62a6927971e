#include "platform/TcpConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

namespace dorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Sockets are started once per process and stay started until it ends.
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A socket kept in the connection's int: the system hands out small values and checks only
// the low 32 bits of a handle, as other libraries that store a socket in an int rely on.
SOCKET SocketOf(int descriptor) { return static_cast<SOCKET>(descriptor); }

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

AddressList LookUp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    return nullptr;
  }
  return AddressList(list);
}

timeval TimevalUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  const long long micros = std::clamp<long long>(left, 0, 1000000LL * INT_MAX);
  return timeval{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
}

enum class Readiness { kReady, kTimedOut, kFailed };

// Waits until the socket can be read (or written) or deadline passes. A failed
// non-blocking connect shows in the exception set.
Readiness WaitFor(SOCKET socket, bool forWriting, Clock::time_point deadline) {
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(socket, &wanted);
  FD_SET(socket, &failed);
  timeval limit = TimevalUntil(deadline);
  const int ready =
      select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr, &failed, &limit);
  if (ready == 0) return Readiness::kTimedOut;
  if (ready < 0 || FD_ISSET(socket, &failed)) return Readiness::kFailed;
  return Readiness::kReady;
}

bool MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// One non-blocking connect to one address; gives the socket or -1. The socket stays
// non-blocking: every later wait goes through select.
int ConnectTo(const addrinfo& address, Milliseconds timeout) {
  const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_SOCKET) return -1;
  // Not inherited by a process this one might start.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  if (MakeNonBlocking(socket)) {
    if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
      return static_cast<int>(socket);
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK &&
        WaitFor(socket, true, Clock::now() + timeout) == Readiness::kReady) {
      int error = 0;
      int length = sizeof error;
      if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
          error == 0) {
        return static_cast<int>(socket);
      }
    }
  }
  closesocket(socket);
  return -1;
}

}  // namespace

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : Descriptor_(std::exchange(other.Descriptor_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    Descriptor_ = std::exchange(other.Descriptor_, -1);
  }
  return *this;
}

ConnectOutcome TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                      Milliseconds timeout) {
  Close();
  if (!SocketsStarted()) return ConnectOutcome::kLookupFailed;
  const AddressList addresses = LookUp(host, port);
  if (!addresses) return ConnectOutcome::kLookupFailed;
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    Descriptor_ = ConnectTo(*address, timeout);
    if (Descriptor_ >= 0) return ConnectOutcome::kConnected;
  }
  return ConnectOutcome::kConnectFailed;
}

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

void TcpConnection::Close() {
  if (Descriptor_ >= 0) {
    closesocket(SocketOf(Descriptor_));
    Descriptor_ = -1;
  }
}

std::string TcpConnection::LocalAddressLiteral() const {
  sockaddr_storage local{};
  int length = sizeof local;
  if (!IsOpen() ||
      getsockname(SocketOf(Descriptor_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (local.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) {
      return "[" + std::string(text.data()) + "]";
    }
  } else if (local.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) {
      return "[IPv6:" + std::string(text.data()) + "]";
    }
  }
  return {};
}

}  // namespace dorvane::platform
