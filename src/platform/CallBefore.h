#pragma once
// Bounding a blocking call that has no time limit of its own (the system's name lookup).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace dorvane::platform {

// Runs work on a detached helper thread and waits for its result until deadline; gives
// nothing when the deadline came first. The work and the slot for its result live in a
// state that the thread shares, so a call that outlives the deadline touches nothing of
// the caller's and its late result is freed when the thread ends. When no thread can be
// started, the work runs on the caller's thread, without a bound.
template <class Result>
std::optional<Result> CallBefore(std::chrono::steady_clock::time_point deadline,
                                 std::function<Result()> work) {
  struct Shared {
    std::function<Result()> Work;
    std::mutex Lock;
    std::condition_variable Finished;
    std::optional<Result> Value;
  };
  auto shared = std::make_shared<Shared>();
  shared->Work = std::move(work);
  try {
    std::thread([shared] {
      Result value = shared->Work();
      const std::lock_guard<std::mutex> hold(shared->Lock);
      shared->Value = std::move(value);
      shared->Finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return shared->Work();
  }
  std::unique_lock<std::mutex> hold(shared->Lock);
  shared->Finished.wait_until(hold, deadline, [&] { return shared->Value.has_value(); });
  return std::exchange(shared->Value, std::nullopt);
}

}  // namespace dorvane::platform
