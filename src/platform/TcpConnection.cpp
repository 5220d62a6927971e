/*
 * Both Connect overloads close the old socket, clear what the last attempt recorded and end in
 * RaceConnectAttempts, whose result becomes Descriptor_. A negative descriptor means closed, and
 * IsOpen, Close and LocalAddressLiteral all rest on that. A move hands the socket over, so that
 * one object closes it.
 */
#include "platform/TcpConnection.h"

#include <utility>

#include "platform/ConnectRace.h"
#include "platform/HostLookup.h"
#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"

// What every system's connection does alike: owning the socket, a connect as one lookup
// and one race within one deadline, and naming its own end. Sending and receiving are the
// system's (TcpConnection.cpp of its folder).
namespace dorvane::platform {

using Clock = AttemptSchedule::Clock;

TcpConnection::~TcpConnection() { Close(); }

// The source is left at -1, so its destructor closes nothing.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : Descriptor_(std::exchange(other.Descriptor_, -1)),
      ConnectFailure_(std::move(other.ConnectFailure_)),
      Attempts_(std::move(other.Attempts_)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  // Without this test a self-move would close the very socket it has to keep.
  if (this != &other) {
    Close();
    Descriptor_ = std::exchange(other.Descriptor_, -1);
    ConnectFailure_ = std::move(other.ConnectFailure_);
    Attempts_ = std::move(other.Attempts_);
  }
  return *this;
}

ConnectOutcome TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                      Milliseconds timeout) {
  Close();
  ConnectFailure_.clear();
  Attempts_.clear();
  // Fixed before the lookup, so time spent there comes off the race: with a timeout of 10 s and a
  // lookup of 4 s, 6 s remain.
  const auto deadline = Clock::now() + timeout;
  HostEndpoints found = LookUpHostBefore(host, port, deadline);
  if (found.Endpoints.empty()) {
    ConnectFailure_ = std::move(found.Failure);
    return found.NameUnknown ? ConnectOutcome::kNoSuchHost : ConnectOutcome::kLookupFailed;
  }
  Descriptor_ = RaceConnectAttempts(InterleaveFamilies(found.Endpoints), deadline, ConnectFailure_,
                                    &Attempts_);
  return IsOpen() ? ConnectOutcome::kConnected : ConnectOutcome::kConnectFailed;
}

ConnectOutcome TcpConnection::Connect(const std::vector<Endpoint>& endpoints,
                                      Milliseconds timeout) {
  Close();
  ConnectFailure_.clear();
  Attempts_.clear();
  Descriptor_ = RaceConnectAttempts(endpoints, Clock::now() + timeout, ConnectFailure_, &Attempts_);
  return IsOpen() ? ConnectOutcome::kConnected : ConnectOutcome::kConnectFailed;
}

void TcpConnection::Close() {
  if (Descriptor_ >= 0) {
    // The member is already -1 when the system call runs, so a second Close, such as the
    // destructor's, does nothing.
    sockets::Close(std::exchange(Descriptor_, -1));
  }
}

std::string TcpConnection::LocalAddressLiteral() const {
  const std::optional<Endpoint> local =
      IsOpen() ? sockets::LocalEndpoint(Descriptor_) : std::nullopt;
  return local ? AddressLiteralOf(*local) : std::string();
}

}  // namespace dorvane::platform
