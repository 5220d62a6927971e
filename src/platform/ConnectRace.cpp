#include "platform/ConnectRace.h"

#include <algorithm>

namespace dorvane::platform {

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

}  // namespace dorvane::platform
