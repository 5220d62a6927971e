// The logins a run's connections share: a first try goes alone, a refused login is not
// tried again by any connection.

#include "mail/LoginMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dorvane {
namespace {

Credentials Login(const char* login, const char* password) {
  return Credentials{SecretText(login), SecretText(password)};
}

// Another connection's try of the same login begins only once the first has its verdict;
// after a refusal it is not made at all.
TEST(LoginMemory, ASecondTryWaitsForTheFirstVerdict) {
  for (const bool refused : {true, false}) {
    LoginMemory memory;
    const Credentials login = Login("me", "pw");
    LoginMemory::Try first = memory.Begin("mx:25", login);
    std::atomic<bool> verdictGiven{false};
    bool verdictBeforeSecond = false;
    bool refusedBefore = false;
    std::thread second([&] {
      const LoginMemory::Try attempt = memory.Begin("mx:25", login);
      verdictBeforeSecond = verdictGiven.load();
      refusedBefore = attempt.RefusedBefore();
    });
    verdictGiven = true;
    if (refused) {
      first.Refused();
    } else {
      first.Accepted();
    }
    second.join();
    EXPECT_TRUE(verdictBeforeSecond) << refused;
    EXPECT_EQ(refusedBefore, refused);
    EXPECT_EQ(memory.Refused("mx:25", login), refused);
  }
}

// Tries that need no turn: a login known to work, another login or server, no login, and
// a first try that ended without a verdict (its connection failed).
TEST(LoginMemory, OnlyAFirstTryHoldsTheOthersBack) {
  LoginMemory memory;
  const Credentials login = Login("me", "pw");
  memory.Begin("mx:25", login).Accepted();
  const LoginMemory::Try known = memory.Begin("mx:25", login);
  const LoginMemory::Try again = memory.Begin("mx:25", login);
  const Credentials other = Login("me", "other");
  const LoginMemory::Try otherPassword = memory.Begin("mx:25", other);
  const LoginMemory::Try otherServer = memory.Begin("mx:587", other);
  const Credentials none = Login("", "");
  const LoginMemory::Try noLogin = memory.Begin("mx:25", none);
  const LoginMemory::Try noLoginAgain = memory.Begin("mx:25", none);
  { const LoginMemory::Try failed = memory.Begin("mx:2525", login); }
  const LoginMemory::Try afterFailure = memory.Begin("mx:2525", login);
  EXPECT_FALSE(afterFailure.RefusedBefore());
  EXPECT_FALSE(memory.Refused("mx:25", other));
}

}  // namespace
}  // namespace dorvane
