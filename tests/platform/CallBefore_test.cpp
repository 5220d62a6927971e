#include "platform/CallBefore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace dorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallBefore, GivesTheResultOfAWorkThatEndsInTime) {
  EXPECT_EQ(CallBefore<std::string>(Clock::now() + 10s, [] { return std::string("found"); }),
            "found");
}

// A work that is still blocked at the deadline: the caller goes on at the deadline, and the
// work, once it ends, frees its late result itself. Under the sanitizers this also shows
// that the work touches nothing of the finished call.
TEST(CallBefore, LeavesAWorkThatOutlivesTheDeadlineToEndOnItsOwn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto witness = std::make_shared<int>(7);
  const std::weak_ptr<int> lateResult = witness;

  const auto start = Clock::now();
  const auto result = CallBefore<std::shared_ptr<int>>(
      start + 200ms, [released, witness = std::move(witness)]() mutable {
        released.wait();
        return std::move(witness);
      });
  EXPECT_FALSE(result.has_value());
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_LT(Clock::now() - start, 5s);

  release.set_value();
  const auto limit = Clock::now() + 10s;
  while (!lateResult.expired() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(lateResult.expired());
}

}  // namespace
}  // namespace dorvane::platform
