#include "platform/TcpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ConnectRace.h"
#include "platform/posix/SocketAddress.h"
#include "platform/posix/Wait.h"

namespace dorvane::platform {

namespace {

using posix::Clock;
using posix::WaitFor;

// A socket of one connection attempt; closed unless handed on.
class AttemptSocket {
 public:
  explicit AttemptSocket(int descriptor) : Descriptor_(descriptor) {}
  ~AttemptSocket() {
    if (Descriptor_ >= 0) close(Descriptor_);
  }
  AttemptSocket(AttemptSocket&& other) noexcept
      : Descriptor_(std::exchange(other.Descriptor_, -1)) {}
  AttemptSocket& operator=(AttemptSocket&& other) noexcept {
    std::swap(Descriptor_, other.Descriptor_);
    return *this;
  }
  AttemptSocket(const AttemptSocket&) = delete;
  AttemptSocket& operator=(const AttemptSocket&) = delete;

  int Get() const { return Descriptor_; }
  int Release() { return std::exchange(Descriptor_, -1); }

 private:
  int Descriptor_;
};

enum class AttemptState { kFailed, kPending, kConnected };

// Starts a non-blocking connect; error tells why it failed. The socket stays non-blocking:
// every later wait on the connection goes through poll.
AttemptState StartAttempt(const Endpoint& endpoint, AttemptSocket& attempt, int& error) {
  sockaddr_storage address{};
  const socklen_t length = posix::SocketAddressOf(endpoint, address);
  attempt = AttemptSocket(socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (attempt.Get() < 0) {
    error = errno;
    return AttemptState::kFailed;
  }
  // Our writes are already whole blocks or whole command groups: a small write (the "."
  // after the message) must not wait for the ACK of the one before it.
  const int one = 1;
  setsockopt(attempt.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(attempt.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    return AttemptState::kConnected;
  }
  error = errno;
  // An interrupted non-blocking connect goes on in the background like one in progress.
  return error == EINPROGRESS || error == EINTR ? AttemptState::kPending : AttemptState::kFailed;
}

// The outcome of a pending attempt whose socket poll reported; error tells why it failed.
AttemptState FinishedAttempt(const AttemptSocket& attempt, int& error) {
  socklen_t length = sizeof error;
  if (getsockopt(attempt.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    error = errno;
    return AttemptState::kFailed;
  }
  if (error == 0) {
    return AttemptState::kConnected;
  }
  return error == EINPROGRESS || error == EALREADY ? AttemptState::kPending : AttemptState::kFailed;
}

// Waits until a pending attempt finishes or wakeUp comes; gives the index of each attempt
// poll reported on.
std::vector<std::size_t> WaitForAttempts(const std::vector<AttemptSocket>& pending,
                                         Clock::time_point wakeUp) {
  std::vector<pollfd> entries;
  entries.reserve(pending.size());
  for (const AttemptSocket& attempt : pending) {
    entries.push_back({attempt.Get(), POLLOUT, 0});
  }
  int ready = -1;
  do {
    ready = poll(entries.data(), entries.size(), posix::PollTimeoutUntil(wakeUp));
  } while (ready < 0 && errno == EINTR);
  std::vector<std::size_t> reported;
  for (std::size_t i = 0; ready > 0 && i < entries.size(); ++i) {
    if (entries[i].revents != 0) reported.push_back(i);
  }
  return reported;
}

}  // namespace

int RaceConnectAttempts(const std::vector<Endpoint>& endpoints, Clock::time_point deadline,
                        std::string& failure) {
  AttemptSchedule schedule(endpoints.size(), deadline);
  std::vector<AttemptSocket> pending;
  int error = 0;
  while (!schedule.Over(Clock::now())) {
    while (const auto due = schedule.NextDue(Clock::now())) {
      AttemptSocket attempt(-1);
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
    for (const std::size_t index : WaitForAttempts(pending, schedule.WakeUp())) {
      const AttemptState state = FinishedAttempt(pending[index], error);
      if (state == AttemptState::kConnected) return pending[index].Release();
      if (state == AttemptState::kFailed) {
        pending[index] = AttemptSocket(-1);  // closes the failed socket
        schedule.AttemptFailed();
      }
    }
    std::erase_if(pending, [](const AttemptSocket& attempt) { return attempt.Get() < 0; });
  }
  if (endpoints.empty()) {
    failure = "no address to connect to";
  } else {
    // Attempts still pending at the end lost to the time limit.
    failure = std::strerror(pending.empty() && error != 0 ? error : ETIMEDOUT);
  }
  return -1;
}

bool TcpConnection::SendAll(std::string_view bytes, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty() && IsOpen()) {
    const ssize_t sent = send(Descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int events = WaitFor(Descriptor_, POLLOUT, deadline);
      if (events > 0 && (events & POLLOUT) != 0) {
        continue;
      }
    }
    return false;
  }
  return bytes.empty();
}

ReceiveResult TcpConnection::Receive(char* buffer, std::size_t size, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (IsOpen()) {
    const ssize_t received = recv(Descriptor_, buffer, size, 0);
    if (received > 0) {
      return {ReceiveStatus::kData, static_cast<std::size_t>(received)};
    }
    if (received == 0) {
      return {ReceiveStatus::kClosed, 0};
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return {ReceiveStatus::kFailed, 0};
    }
    const int events = WaitFor(Descriptor_, POLLIN, deadline);
    if (events == 0) {
      return {ReceiveStatus::kTimedOut, 0};
    }
    if (events < 0) {
      return {ReceiveStatus::kFailed, 0};
    }
    // Readable, hung up or in error: the next recv tells which.
  }
  return {ReceiveStatus::kFailed, 0};
}

void TcpConnection::Close() {
  if (Descriptor_ >= 0) {
    close(Descriptor_);
    Descriptor_ = -1;
  }
}

std::string TcpConnection::LocalAddressLiteral() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (!IsOpen() || getsockname(Descriptor_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  // Each literal is built front to back: prepending to a temporary ("[" + text) makes
  // GCC 12 warn of an overlapping copy in optimised builds.
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (local.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr) {
      return std::string("[").append(text.data()).append("]");
    }
  } else if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr) {
      return std::string("[IPv6:").append(text.data()).append("]");
    }
  }
  return {};
}

}  // namespace dorvane::platform
