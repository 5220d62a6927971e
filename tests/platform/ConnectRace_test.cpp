#include "platform/ConnectRace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = AttemptSchedule::Clock;

// "6" or "4" per endpoint; the port tells endpoints of one family apart.
std::vector<Endpoint> Endpoints(const std::string& families) {
  std::vector<Endpoint> endpoints;
  for (char family : families) {
    Endpoint endpoint;
    endpoint.Family = family == '6' ? AddressFamily::kIPv6 : AddressFamily::kIPv4;
    endpoint.Port = static_cast<std::uint16_t>(endpoints.size());
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

// The ports in order, each with its family: "6:0 4:2 ...".
std::string Order(const std::vector<Endpoint>& endpoints) {
  std::string text;
  for (const Endpoint& endpoint : endpoints) {
    if (!text.empty()) text += ' ';
    text += endpoint.Family == AddressFamily::kIPv6 ? "6:" : "4:";
    text += std::to_string(endpoint.Port);
  }
  return text;
}

TEST(InterleaveFamilies, FamiliesTakeTurnsFromTheFirstEndpointsFamily) {
  const struct {
    const char* Families;
    const char* Expected;
  } cases[] = {
      {"", ""},
      {"6", "6:0"},
      {"6644", "6:0 4:2 6:1 4:3"},
      {"4466", "4:0 6:2 4:1 6:3"},
      {"466", "4:0 6:1 6:2"},
      {"66664", "6:0 4:4 6:1 6:2 6:3"},
      {"4444", "4:0 4:1 4:2 4:3"},
      {"64646", "6:0 4:1 6:2 4:3 6:4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Order(InterleaveFamilies(Endpoints(c.Families))), c.Expected) << c.Families;
  }
}

// Steps of a race: at a time (ms from the start), either ask what is due or report a
// failed attempt; then what the schedule says.
struct Step {
  int At;
  bool Fail;                       // report one running attempt as failed first
  std::optional<std::size_t> Due;  // what NextDue gives
  int WakeUp;                      // WakeUp() afterwards, ms from the start
  bool Over;                       // Over() at the same time
};

void Play(std::size_t count, int deadline, const std::vector<Step>& steps) {
  const Clock::time_point start = Clock::time_point{} + 1h;
  AttemptSchedule schedule(count, start + std::chrono::milliseconds(deadline));
  for (const Step& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.At) + " ms");
    const auto now = start + std::chrono::milliseconds(step.At);
    if (step.Fail) schedule.AttemptFailed();
    EXPECT_EQ(schedule.NextDue(now), step.Due);
    EXPECT_EQ(schedule.WakeUp(), start + std::chrono::milliseconds(step.WakeUp));
    EXPECT_EQ(schedule.Over(now), step.Over);
  }
}

TEST(AttemptSchedule, ANewAttemptEveryDelayWhileEarlierOnesArePending) {
  Play(3, 1000,
       {
           {0, false, 0, 250, false},
           {0, false, std::nullopt, 250, false},
           {249, false, std::nullopt, 250, false},
           {250, false, 1, 500, false},
           {400, false, std::nullopt, 500, false},
           {510, false, 2, 1000, false},  // the last one: only the deadline is left
           {700, false, std::nullopt, 1000, false},
           {999, false, std::nullopt, 1000, false},
           {1000, false, std::nullopt, 1000, true},  // the deadline ends the race
       });
}

TEST(AttemptSchedule, AFailedAttemptGivesWayAtOnce) {
  Play(4, 1000,
       {
           {0, false, 0, 250, false},
           {20, true, 1, 270, false},  // the only one failed: next at once
           {100, false, std::nullopt, 270, false},
           {270, false, 2, 520, false},             // two pending
           {300, true, 3, 1000, false},             // one of them failed: the next at once
           {400, true, std::nullopt, 1000, false},  // one still running
           {450, true, std::nullopt, 1000, true},   // every attempt failed
       });
}

TEST(AttemptSchedule, NothingStartsAtTheDeadline) {
  Play(3, 300,
       {
           {0, false, 0, 250, false},
           {250, false, 1, 300, false},  // the next start would be past the deadline
           {300, false, std::nullopt, 300, true},
       });
  Play(0, 300, {{0, false, std::nullopt, 300, true}});
  Play(2, 0, {{0, false, std::nullopt, 0, true}});
}

}  // namespace
}  // namespace dorvane::platform

namespace dorvane::platform {
namespace {

TEST(EndpointText, WritesTheAddressAndThePortAsATraceShowsThem) {
  Endpoint v4;
  v4.Address = {127, 0, 0, 9};
  v4.Port = 25;
  EXPECT_EQ(EndpointText(v4), "127.0.0.9:25");
  Endpoint v6;
  v6.Family = AddressFamily::kIPv6;
  v6.Address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.Port = 587;
  EXPECT_EQ(EndpointText(v6), "[2001:db8::1]:587");
}

}  // namespace
}  // namespace dorvane::platform
