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

namespace {

// One race over the endpoints: the attempts still pending, and a line in tried for each
// finished attempt. Destroying it closes every attempt still pending.
class Race {
 public:
  Race(const std::vector<Endpoint>& endpoints, Clock::time_point deadline,
       std::vector<std::string>* tried)
      : Endpoints_(endpoints), Schedule_(endpoints.size(), deadline), Tried_(tried) {}

  bool Over() const { return Schedule_.Over(Clock::now()) || Interrupted(); }

  // Starts every attempt that is due; gives the socket of one that connected at once.
  std::optional<int> StartDue() {
    while (const auto due = Schedule_.NextDue(Clock::now())) {
      int socket = -1;
      const sockets::ConnectState state = sockets::StartConnect(Endpoints_[*due], socket, Error_);
      AttemptSocket started(socket);
      if (state == sockets::ConnectState::kConnected) {
        Note(*due, "connected");
        return started.Release();
      }
      if (state == sockets::ConnectState::kPending) {
        Pending_.push_back(std::move(started));
        PendingEndpoints_.push_back(*due);
      } else {
        Note(*due, sockets::ErrorText(Error_));
        Schedule_.AttemptFailed();
      }
    }
    return std::nullopt;
  }

  // Waits for the pending attempts until the next start is due; gives the winner's socket.
  std::optional<int> AwaitPending() {
    if (Pending_.empty()) return std::nullopt;  // the schedule is over or starts one at once
    // In the order tried, so that an earlier endpoint wins a tie.
    for (const auto& [index, state] :
         sockets::WaitForConnects(SocketsOf(Pending_), Schedule_.WakeUp(), Error_)) {
      if (state == sockets::ConnectState::kConnected) {
        Note(PendingEndpoints_[index], "connected");
        return Pending_[index].Release();
      }
      if (state == sockets::ConnectState::kFailed) {
        Note(PendingEndpoints_[index], sockets::ErrorText(Error_));
        Pending_[index] = AttemptSocket();  // closes the failed socket
        Schedule_.AttemptFailed();
      }
    }
    DropFailed();
    return std::nullopt;
  }

  // Why the race was lost; attempts still pending lost to the time limit.
  std::string Failure() {
    if (Endpoints_.empty()) return "no address to connect to";
    for (const std::size_t endpoint : PendingEndpoints_) {
      Note(endpoint, sockets::ErrorText(sockets::TimedOutError()));
    }
    return sockets::ErrorText(Pending_.empty() && Error_ != 0 ? Error_ : sockets::TimedOutError());
  }

 private:
  void Note(std::size_t endpoint, const std::string& what) {
    if (Tried_ != nullptr) Tried_->push_back(EndpointText(Endpoints_[endpoint]) + ": " + what);
  }

  void DropFailed() {
    for (std::size_t i = Pending_.size(); i-- > 0;) {
      if (Pending_[i].Get() < 0) {
        Pending_.erase(Pending_.begin() + static_cast<std::ptrdiff_t>(i));
        PendingEndpoints_.erase(PendingEndpoints_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  const std::vector<Endpoint>& Endpoints_;
  AttemptSchedule Schedule_;
  std::vector<std::string>* Tried_;
  std::vector<AttemptSocket> Pending_;
  std::vector<std::size_t> PendingEndpoints_;  // the endpoint of each pending attempt
  int Error_ = 0;                              // the latest attempt's failure
};

}  // namespace

int RaceConnectAttempts(const std::vector<Endpoint>& endpoints, Clock::time_point deadline,
                        std::string& failure, std::vector<std::string>* tried) {
  if (std::string unusable = sockets::Unusable(); !unusable.empty()) {
    failure = std::move(unusable);
    return -1;
  }
  Race race(endpoints, deadline, tried);
  while (!race.Over()) {
    if (const std::optional<int> socket = race.StartDue()) return *socket;
    if (const std::optional<int> socket = race.AwaitPending()) return *socket;
  }
  failure = race.Failure();
  return -1;
}

}  // namespace dorvane::platform
