#include "platform/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostLookup.h"
#include "support/LoopbackListener.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane::platform {
namespace {

using namespace std::chrono_literals;
using namespace dorvane::testing;
using Clock = std::chrono::steady_clock;
using Kind = LoopbackListener::Kind;

constexpr auto kV4 = AddressFamily::kIPv4;
constexpr auto kV6 = AddressFamily::kIPv6;

TEST(TcpConnection, ReportsLookupAndConnectFailuresApart) {
  TcpConnection connection;
  EXPECT_EQ(connection.Connect("127.0.0.1", UnusedPort(), 2s), ConnectOutcome::kConnectFailed);
  EXPECT_EQ(connection.ConnectFailure(), "Connection refused");
  EXPECT_EQ(connection.Connect(std::vector<Endpoint>{}, 2s), ConnectOutcome::kConnectFailed);
  EXPECT_EQ(connection.ConnectFailure(), "no address to connect to");
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(connection.LocalAddressLiteral(), "");
}

// Runs under tests/e2e/private_network.py (see tests/CMakeLists.txt), whose name server
// gives every question the answer named in DORVANE_PRIVATE_DNS, so that the machine's own
// DNS never decides it: a name that does not exist is told apart from no answer.
TEST(PrivateResolver, LookupFailureFollowsTheNameServersAnswer) {
  const char* answer = std::getenv("DORVANE_PRIVATE_DNS");
  if (answer == nullptr) {
    GTEST_SKIP() << "runs under the name server of tests/e2e/private_network.py";
  }
  const ConnectOutcome expected = std::string(answer) == "nxdomain" ? ConnectOutcome::kNoSuchHost
                                                                    : ConnectOutcome::kLookupFailed;
  TcpConnection connection;
  EXPECT_EQ(connection.Connect("nothing.invalid", 25, 5s), expected) << answer;
  EXPECT_NE(connection.ConnectFailure(), "");
  EXPECT_FALSE(connection.IsOpen());
}

TEST(TcpConnection, NamesItsOwnEndAsAnAddressLiteral) {
  ScriptedSmtpPeer peer;
  TcpConnection connection;
  ASSERT_EQ(connection.Connect("localhost", peer.Port(), 2s), ConnectOutcome::kConnected);
  EXPECT_EQ(connection.LocalAddressLiteral(), "[127.0.0.1]");
}

TEST(HostLookup, AddressTextsNeedNoNameService) {
  const auto v4 = LookUpAddressText("127.0.0.1", 25);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].Family, kV4);
  EXPECT_EQ(v4[0].Port, 25);
  EXPECT_EQ((std::vector<int>(v4[0].Address.begin(), v4[0].Address.begin() + 4)),
            (std::vector<int>{127, 0, 0, 1}));

  const auto v6 = LookUpAddressText("::1", 587);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].Family, kV6);
  EXPECT_EQ(v6[0].Port, 587);
  EXPECT_EQ(v6[0].Address[15], 1);

  EXPECT_TRUE(LookUpAddressText("localhost", 25).empty());
  EXPECT_TRUE(LookUpAddressText("", 25).empty());
  // The bounded lookup answers an address text at once, even with no time left.
  EXPECT_EQ(LookUpHostBefore("::1", 587, Clock::now() - 1s).Endpoints, v6);
}

// Where a connection attempt to one endpoint of a race ends.
enum class Fate { kAnswers, kRefused, kUnanswered };

struct RaceCase {
  const char* Name;
  std::vector<std::pair<AddressFamily, Fate>> Endpoints;  // in the order tried
  std::optional<std::size_t> Winner;                      // nothing: no connection
};

// Builds the endpoints of a case on loopback; the listeners live as long as the case.
class RaceField {
 public:
  explicit RaceField(const RaceCase& race) {
    for (const auto& [family, fate] : race.Endpoints) {
      if (fate == Fate::kRefused) {
        Endpoints_.push_back(RefusingEndpoint(family));
        continue;
      }
      Listeners_.push_back(std::make_unique<LoopbackListener>(
          family, fate == Fate::kAnswers ? Kind::kAnswering : Kind::kUnanswered));
      Endpoints_.push_back(Listeners_.back()->Where());
    }
  }
  const std::vector<Endpoint>& Endpoints() const { return Endpoints_; }

 private:
  std::vector<std::unique_ptr<LoopbackListener>> Listeners_;
  std::vector<Endpoint> Endpoints_;
};

bool NeedsIPv6(const RaceCase& race) {
  for (const auto& [family, fate] : race.Endpoints) {
    if (family == kV6) return true;
  }
  return false;
}

// A name that gives ::1 and 127.0.0.1 is raced as these endpoint lists; a listener with a
// full queue stands for an address that never answers.
TEST(TcpConnection, FirstEndpointToConnectWinsAndTheOthersAreClosed) {
  const RaceCase cases[] = {
      {"IPv6 refused, IPv4 answers", {{kV6, Fate::kRefused}, {kV4, Fate::kAnswers}}, 1},
      {"IPv6 answers, IPv4 refused", {{kV6, Fate::kAnswers}, {kV4, Fate::kRefused}}, 0},
      {"IPv6 never answers, IPv4 answers", {{kV6, Fate::kUnanswered}, {kV4, Fate::kAnswers}}, 1},
      {"IPv4 never answers, IPv6 answers", {{kV4, Fate::kUnanswered}, {kV6, Fate::kAnswers}}, 1},
      {"both answer: the first", {{kV4, Fate::kAnswers}, {kV4, Fate::kAnswers}}, 0},
      {"two never answer, the third does",
       {{kV4, Fate::kUnanswered}, {kV4, Fate::kUnanswered}, {kV4, Fate::kAnswers}},
       2},
      {"refused, never answers, answers",
       {{kV4, Fate::kRefused}, {kV4, Fate::kUnanswered}, {kV4, Fate::kAnswers}},
       2},
      {"all refused", {{kV6, Fate::kRefused}, {kV4, Fate::kRefused}}, std::nullopt},
  };
  const bool hasIPv6 = HasIPv6Loopback();
  for (const RaceCase& race : cases) {
    SCOPED_TRACE(race.Name);
    if (NeedsIPv6(race) && !hasIPv6) {
      std::printf("skipped without ::1: %s\n", race.Name);
      continue;
    }
    const RaceField field(race);
    const int descriptorsBefore = OpenDescriptorCount();
    // Where the system cannot count descriptors, the count stays -1 and proves nothing.
    const auto opened = [&] {
      return descriptorsBefore < 0 ? 0 : OpenDescriptorCount() - descriptorsBefore;
    };
    TcpConnection connection;
    const ConnectOutcome outcome = connection.Connect(field.Endpoints(), 10s);
    if (!race.Winner) {
      EXPECT_EQ(outcome, ConnectOutcome::kConnectFailed);
      EXPECT_EQ(opened(), 0);
      continue;
    }
    ASSERT_EQ(outcome, ConnectOutcome::kConnected);
    EXPECT_EQ(PeerOf(connection.NativeHandle()), field.Endpoints()[*race.Winner]);
    if (descriptorsBefore >= 0) {
      EXPECT_EQ(opened(), 1);  // the losers are closed
    }
    connection.Close();
    EXPECT_EQ(opened(), 0);
  }
}

// Attempts overlap instead of queueing: each unanswered endpoint costs one attempt delay,
// not a time limit of its own, and the whole race keeps to its one time limit.
TEST(TcpConnection, OneTimeLimitCoversEveryEndpoint) {
  const LoopbackListener silent(kV4, Kind::kUnanswered);
  const LoopbackListener answering(kV4, Kind::kAnswering);
  const std::vector<Endpoint> silentOnly(6, silent.Where());
  std::vector<Endpoint> silentThenAnswering(silentOnly);
  silentThenAnswering.push_back(answering.Where());
  TcpConnection connection;

  auto start = Clock::now();
  EXPECT_EQ(connection.Connect(silentOnly, 1s), ConnectOutcome::kConnectFailed);
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 1s);  // every attempt had the whole limit
  EXPECT_LT(elapsed, 4s);  // one limit for all six, not one each
  EXPECT_EQ(connection.ConnectFailure(), "Connection timed out");

  // Six unanswered endpoints in front of the answering one: it starts 1.5 s in at the
  // latest, within a limit far below six limits of one attempt each.
  start = Clock::now();
  EXPECT_EQ(connection.Connect(silentThenAnswering, 5s), ConnectOutcome::kConnected);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(PeerOf(connection.NativeHandle()), answering.Where());
  EXPECT_EQ(connection.ConnectFailure(), "");

  // A host text goes through the same limit.
  start = Clock::now();
  EXPECT_EQ(connection.Connect("127.0.0.1", silent.Where().Port, 1s),
            ConnectOutcome::kConnectFailed);
  elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 4s);
}

}  // namespace
}  // namespace dorvane::platform
