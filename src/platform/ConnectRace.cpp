#include "platform/ConnectRace.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/Interruption.h"
#include "platform/SocketAddress.h"
#include "platform/SocketCalls.h"

namespace dorvane::platform {

namespace {

using Clock = AttemptSchedule::Clock;

// A socket of one connection attempt; closed unless handed on.
class AttemptSocket {
 public:
  explicit AttemptSocket(int socket = -1) : Socket_(socket) {}
  ~AttemptSocket() {
    if (Socket_ >= 0) sockets::Close(Socket_);
  }
  AttemptSocket(AttemptSocket&& other) noexcept : Socket_(std::exchange(other.Socket_, -1)) {}
  AttemptSocket& operator=(AttemptSocket&& other) noexcept {
    std::swap(Socket_, other.Socket_);
    return *this;
  }
  AttemptSocket(const AttemptSocket&) = delete;
  AttemptSocket& operator=(const AttemptSocket&) = delete;

  int Get() const { return Socket_; }
  int Release() { return std::exchange(Socket_, -1); }

 private:
  int Socket_;
};

std::vector<int> SocketsOf(const std::vector<AttemptSocket>& pending) {
  std::vector<int> handles;
  handles.reserve(pending.size());
  for (const AttemptSocket& attempt : pending) handles.push_back(attempt.Get());
  return handles;
}

}  // namespace

std::vector<Endpoint> InterleaveFamilies(const std::vector<Endpoint>& endpoints) {
  if (endpoints.empty()) {
    return {};
  }
  const AddressFamily first = endpoints.front().Family;
  std::vector<Endpoint> leading;
  std::vector<Endpoint> trailing;
  for (const Endpoint& endpoint : endpoints) {
    (endpoint.Family == first ? leading : trailing).push_back(endpoint);
  }
  std::vector<Endpoint> order;
  order.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(leading.size(), trailing.size()); ++i) {
    if (i < leading.size()) order.push_back(leading[i]);
    if (i < trailing.size()) order.push_back(trailing[i]);
  }
  return order;
}

AttemptSchedule::AttemptSchedule(std::size_t count, Clock::time_point deadline,
                                 Clock::duration delay)
    : Count_(count), Deadline_(deadline), Delay_(delay) {}

std::optional<std::size_t> AttemptSchedule::NextDue(Clock::time_point now) {
  if (Started_ == Count_ || now >= Deadline_) {
    return std::nullopt;
  }
  const bool due = Running_ == 0 || OwedToFailures_ > 0 || now >= LatestStart_ + Delay_;
  if (!due) {
    return std::nullopt;
  }
  if (OwedToFailures_ > 0) {
    --OwedToFailures_;
  }
  LatestStart_ = now;
  ++Running_;
  return Started_++;
}

void AttemptSchedule::AttemptFailed() {
  if (Running_ > 0) {
    --Running_;
    ++OwedToFailures_;
  }
}

AttemptSchedule::Clock::time_point AttemptSchedule::WakeUp() const {
  if (Started_ == Count_ || Running_ == 0) {
    return Deadline_;
  }
  return std::min(LatestStart_ + Delay_, Deadline_);
}

bool AttemptSchedule::Over(Clock::time_point now) const {
  return now >= Deadline_ || (Running_ == 0 && Started_ == Count_);
}

std::string EndpointText(const Endpoint& endpoint) {
  // The literal is "[192.0.2.1]" or "[IPv6:2001:db8::1]".
  std::string address = AddressLiteralOf(endpoint);
  // Edited in place: a literal prepended to a temporary ("[" + text) makes GCC 12 warn of
  // an overlapping copy inside the string's own code in optimised builds.
  if (endpoint.Family == AddressFamily::kIPv4) {
    address = address.substr(1, address.size() - 2);
  } else {
    address.erase(1, 5);  // "[IPv6:" becomes "["
  }
  address += ':';
  address += std::to_string(endpoint.Port);
  return address;
}

int RaceConnectAttempts(const std::vector<Endpoint>& endpoints, Clock::time_point deadline,
                        std::string& failure, std::vector<std::string>* tried) {
  if (std::string unusable = sockets::Unusable(); !unusable.empty()) {
    failure = std::move(unusable);
    return -1;
  }
  const auto note = [&](std::size_t endpoint, const std::string& what) {
    if (tried != nullptr) tried->push_back(EndpointText(endpoints[endpoint]) + ": " + what);
  };
  AttemptSchedule schedule(endpoints.size(), deadline);
  std::vector<AttemptSocket> pending;
  std::vector<std::size_t> pendingEndpoints;  // the endpoint of each pending attempt
  int error = 0;
  while (!schedule.Over(Clock::now()) && !Interrupted()) {
    while (const auto due = schedule.NextDue(Clock::now())) {
      int socket = -1;
      const sockets::ConnectState state = sockets::StartConnect(endpoints[*due], socket, error);
      AttemptSocket started(socket);
      if (state == sockets::ConnectState::kConnected) {
        note(*due, "connected");
        return started.Release();
      }
      if (state == sockets::ConnectState::kPending) {
        pending.push_back(std::move(started));
        pendingEndpoints.push_back(*due);
      } else {
        note(*due, sockets::ErrorText(error));
        schedule.AttemptFailed();
      }
    }
    if (pending.empty()) continue;  // the schedule is over or starts the next at once
    // In the order tried, so that an earlier endpoint wins a tie.
    for (const auto& [index, state] :
         sockets::WaitForConnects(SocketsOf(pending), schedule.WakeUp(), error)) {
      if (state == sockets::ConnectState::kConnected) {
        note(pendingEndpoints[index], "connected");
        return pending[index].Release();
      }
      if (state == sockets::ConnectState::kFailed) {
        note(pendingEndpoints[index], sockets::ErrorText(error));
        pending[index] = AttemptSocket();  // closes the failed socket
        schedule.AttemptFailed();
      }
    }
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (pending[i].Get() < 0) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        pendingEndpoints.erase(pendingEndpoints.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  if (endpoints.empty()) {
    failure = "no address to connect to";
  } else {
    // Attempts still pending at the end lost to the time limit.
    failure = sockets::ErrorText(pending.empty() && error != 0 ? error : sockets::TimedOutError());
    for (const std::size_t endpoint : pendingEndpoints) {
      note(endpoint, sockets::ErrorText(sockets::TimedOutError()));
    }
  }
  return -1;
}

}  // namespace dorvane::platform
