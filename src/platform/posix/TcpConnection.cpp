#include "platform/TcpConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/posix/Wait.h"

namespace dorvane::platform {

namespace {

using posix::Clock;
using posix::WaitFor;

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

AddressList LookUp(const std::string& host, std::uint16_t port, std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
      error != 0) {
    failure = gai_strerror(error);
    return nullptr;
  }
  return AddressList(list);
}

// One non-blocking connect to one address; gives the descriptor or -1 with the reason.
// The socket stays non-blocking: every later wait goes through poll.
int ConnectTo(const addrinfo& address, Milliseconds timeout, std::string& failure) {
  const int descriptor = socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (descriptor < 0) {
    failure = std::strerror(errno);
    return -1;
  }
  if (connect(descriptor, address.ai_addr, address.ai_addrlen) == 0) {
    return descriptor;
  }
  int error = errno;
  if (error == EINPROGRESS) {
    const int events = WaitFor(descriptor, POLLOUT, Clock::now() + timeout);
    socklen_t length = sizeof error;
    if (events == 0) {
      error = ETIMEDOUT;
    } else if (events < 0 || getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    } else if (error == 0) {
      return descriptor;
    }
  }
  failure = std::strerror(error);
  close(descriptor);
  return -1;
}

}  // namespace

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : Descriptor_(std::exchange(other.Descriptor_, -1)),
      ConnectFailure_(std::move(other.ConnectFailure_)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    Descriptor_ = std::exchange(other.Descriptor_, -1);
    ConnectFailure_ = std::move(other.ConnectFailure_);
  }
  return *this;
}

ConnectOutcome TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                      Milliseconds timeout) {
  Close();
  ConnectFailure_.clear();
  const AddressList addresses = LookUp(host, port, ConnectFailure_);
  if (!addresses) {
    return ConnectOutcome::kLookupFailed;
  }
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    Descriptor_ = ConnectTo(*address, timeout, ConnectFailure_);
    if (Descriptor_ >= 0) {
      return ConnectOutcome::kConnected;
    }
  }
  return ConnectOutcome::kConnectFailed;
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
