#include "platform/TcpConnection.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/ConnectRace.h"
#include "platform/windows/Sockets.h"

namespace dorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A socket kept in the connection's int: the system hands out small values and checks only
// the low 32 bits of a handle, as other libraries that store a socket in an int rely on.
SOCKET SocketOf(int descriptor) { return static_cast<SOCKET>(descriptor); }

timeval TimevalUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  const long long micros = std::clamp<long long>(left, 0, 1000000LL * INT_MAX);
  return timeval{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
}

enum class Readiness { kReady, kTimedOut, kFailed };

// Waits until the socket can be read (or written) or deadline passes.
Readiness WaitFor(SOCKET socket, bool forWriting, Clock::time_point deadline) {
  fd_set wanted;
  FD_ZERO(&wanted);
  FD_SET(socket, &wanted);
  timeval limit = TimevalUntil(deadline);
  const int ready =
      select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr, nullptr, &limit);
  if (ready == 0) return Readiness::kTimedOut;
  return ready < 0 ? Readiness::kFailed : Readiness::kReady;
}

// A socket of one connection attempt; closed unless handed on.
class AttemptSocket {
 public:
  explicit AttemptSocket(SOCKET socket) : Socket_(socket) {}
  ~AttemptSocket() {
    if (Socket_ != INVALID_SOCKET) closesocket(Socket_);
  }
  AttemptSocket(AttemptSocket&& other) noexcept
      : Socket_(std::exchange(other.Socket_, INVALID_SOCKET)) {}
  AttemptSocket& operator=(AttemptSocket&& other) noexcept {
    std::swap(Socket_, other.Socket_);
    return *this;
  }
  AttemptSocket(const AttemptSocket&) = delete;
  AttemptSocket& operator=(const AttemptSocket&) = delete;

  SOCKET Get() const { return Socket_; }
  int Release() { return static_cast<int>(std::exchange(Socket_, INVALID_SOCKET)); }

 private:
  SOCKET Socket_;
};

enum class AttemptState { kFailed, kPending, kConnected };

// Starts a non-blocking connect; error tells why it failed. The socket stays non-blocking:
// every later wait on the connection goes through select.
AttemptState StartAttempt(const Endpoint& endpoint, AttemptSocket& attempt, int& error) {
  sockaddr_storage address{};
  const int length = windows::SocketAddressOf(endpoint, address);
  attempt = AttemptSocket(::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (attempt.Get() == INVALID_SOCKET) {
    error = WSAGetLastError();
    return AttemptState::kFailed;
  }
  // Not inherited by a process this one might start.
  SetHandleInformation(reinterpret_cast<HANDLE>(attempt.Get()), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  if (ioctlsocket(attempt.Get(), FIONBIO, &on) != 0) {
    error = WSAGetLastError();
    return AttemptState::kFailed;
  }
  // Our writes are already whole blocks or whole command groups: a small write (the "."
  // after the message) must not wait for the ACK of the one before it.
  const BOOL one = TRUE;
  setsockopt(attempt.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             sizeof one);
  if (connect(attempt.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    return AttemptState::kConnected;
  }
  error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? AttemptState::kPending : AttemptState::kFailed;
}

// Waits until a pending attempt finishes or wakeUp comes. A connected socket shows as
// writable, a failed connect in the exception set, whose SO_ERROR tells why.
std::vector<std::pair<std::size_t, AttemptState>> WaitForAttempts(
    const std::vector<AttemptSocket>& pending, Clock::time_point wakeUp, int& error) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  // FD_SETSIZE bounds one wait: the schedule never keeps that many attempts pending long.
  const std::size_t watched = std::min<std::size_t>(pending.size(), FD_SETSIZE);
  for (std::size_t i = 0; i < watched; ++i) {
    FD_SET(pending[i].Get(), &writable);
    FD_SET(pending[i].Get(), &failed);
  }
  timeval limit = TimevalUntil(wakeUp);
  std::vector<std::pair<std::size_t, AttemptState>> reported;
  if (select(0, nullptr, &writable, &failed, &limit) <= 0) return reported;
  for (std::size_t i = 0; i < watched; ++i) {
    if (FD_ISSET(pending[i].Get(), &failed)) {
      int length = sizeof error;
      if (getsockopt(pending[i].Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0 ||
          error == 0) {
        error = WSAECONNREFUSED;
      }
      reported.emplace_back(i, AttemptState::kFailed);
    } else if (FD_ISSET(pending[i].Get(), &writable)) {
      reported.emplace_back(i, AttemptState::kConnected);
    }
  }
  return reported;
}

}  // namespace

int RaceConnectAttempts(const std::vector<Endpoint>& endpoints, Clock::time_point deadline,
                        std::string& failure) {
  if (!windows::SocketsStarted()) {
    failure = "the system's sockets could not be started";
    return -1;
  }
  AttemptSchedule schedule(endpoints.size(), deadline);
  std::vector<AttemptSocket> pending;
  int error = 0;
  while (!schedule.Over(Clock::now())) {
    while (const auto due = schedule.NextDue(Clock::now())) {
      AttemptSocket attempt(INVALID_SOCKET);
      const AttemptState state = StartAttempt(endpoints[*due], attempt, error);
      if (state == AttemptState::kConnected) return attempt.Release();
      if (state == AttemptState::kPending) {
        pending.push_back(std::move(attempt));
      } else {
        schedule.AttemptFailed();
      }
    }
    if (pending.empty()) continue;  // the schedule is over or starts the next at once
    // In the order tried, so that an earlier endpoint wins a tie.
    for (const auto& [index, state] : WaitForAttempts(pending, schedule.WakeUp(), error)) {
      if (state == AttemptState::kConnected) return pending[index].Release();
      pending[index] = AttemptSocket(INVALID_SOCKET);  // closes the failed socket
      schedule.AttemptFailed();
    }
    std::erase_if(pending,
                  [](const AttemptSocket& attempt) { return attempt.Get() == INVALID_SOCKET; });
  }
  if (endpoints.empty()) {
    failure = "no address to connect to";
  } else {
    // Attempts still pending at the end lost to the time limit.
    failure = windows::SocketErrorText(pending.empty() && error != 0 ? error : WSAETIMEDOUT);
  }
  return -1;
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
      return std::string("[").append(text.data()).append("]");
    }
  } else if (local.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) {
      return std::string("[IPv6:").append(text.data()).append("]");
    }
  }
  return {};
}

}  // namespace dorvane::platform
