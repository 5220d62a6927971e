/*
 * Opens non-blocking TCP connections and moves bytes over them, with poll doing the waiting.
 * StartConnect launches one attempt and hands back its socket; WaitForConnects watches the pending
 * ones and reports those that poll woke for. SendAll and Receive try the system call first and
 * wait only when it would block, against one deadline fixed at entry. The user's stop cuts these
 * waits short through the interruption descriptor.
 */
#include "platform/TcpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Interruption.h"
#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"
#include "platform/posix/Sockets.h"

namespace dorvane::platform {

namespace {

using posix::Clock;
using posix::WaitFor;
using sockets::ConnectState;

// The outcome of a pending attempt whose socket poll reported; error tells why it failed.
ConnectState FinishedAttempt(int socket, int& error) {
  socklen_t length = sizeof error;
  // SO_ERROR is cleared by reading it, so the reason for a failure can be fetched only once.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    error = errno;
    return ConnectState::kFailed;
  }
  if (error == 0) {
    return ConnectState::kConnected;
  }
  return error == EINPROGRESS || error == EALREADY ? ConnectState::kPending : ConnectState::kFailed;
}

}  // namespace

namespace sockets {

std::string Unusable() { return {}; }

// Nothing here closes the socket when connect fails at once: it is still handed back open, and the
// caller has to release it. It is negative only when ::socket itself failed.
ConnectState StartConnect(const Endpoint& endpoint, int& socket, int& error) {
  sockaddr_storage address{};
  const auto length = static_cast<socklen_t>(SocketAddressOf(endpoint, address));
  socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    error = errno;
    return ConnectState::kFailed;
  }
  // Our writes are already whole blocks or whole command groups: a small write (the "."
  // after the message) must not wait for the ACK of the one before it.
  const int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    return ConnectState::kConnected;
  }
  error = errno;
  // An interrupted non-blocking connect goes on in the background like one in progress.
  return error == EINPROGRESS || error == EINTR ? ConnectState::kPending : ConnectState::kFailed;
}

// Each pair holds an index into pending and the state found there. The list is empty when the time
// ran out or poll failed. Each attempt examined overwrites error.
std::vector<std::pair<std::size_t, ConnectState>> WaitForConnects(const std::vector<int>& pending,
                                                                  Clock::time_point wakeUp,
                                                                  int& error) {
  std::vector<pollfd> entries;
  entries.reserve(pending.size() + 1);
  for (const int socket : pending) {
    entries.push_back({socket, POLLOUT, 0});
  }
  // Last, so that the indexes of the attempts stay those of pending.
  if (const int interruption = InterruptDescriptor(); interruption >= 0) {
    entries.push_back({interruption, POLLIN, 0});
  }
  int ready = -1;
  do {
    // The timeout is computed again on each retry, so a signal does not restart the full wait.
    ready = poll(entries.data(), entries.size(), posix::PollTimeoutUntil(wakeUp));
  } while (ready < 0 && errno == EINTR && !Interrupted());
  std::vector<std::pair<std::size_t, ConnectState>> reported;
  for (std::size_t i = 0; ready > 0 && !Interrupted() && i < pending.size(); ++i) {
    // Any event counts, not just POLLOUT: a refused connect also raises POLLERR or POLLHUP, and
    // SO_ERROR then tells the outcome.
    if (entries[i].revents != 0) reported.emplace_back(i, FinishedAttempt(pending[i], error));
  }
  return reported;
}

void Close(int socket) { close(socket); }

std::optional<Endpoint> LocalEndpoint(int socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  return EndpointOf(reinterpret_cast<const sockaddr*>(&local), length);
}

std::string ErrorText(int error) { return std::strerror(error); }

int TimedOutError() { return ETIMEDOUT; }

}  // namespace sockets

// True once the kernel has taken every byte, which does not mean the peer has read them. False can
// follow a partial send: of 10 bytes, 6 may already be on their way.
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
      // POLLERR or POLLHUP without POLLOUT ends the send, as do a timeout (0) and a stop or error
      // (-1).
      if (events > 0 && (events & POLLOUT) != 0) {
        continue;
      }
    }
    return false;
  }
  return bytes.empty();
}

// Gives what a single recv brings, which may be less than size. The size must be above 0: a recv
// of no bytes returns 0, which would pass for the peer's close.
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

}  // namespace dorvane::platform
