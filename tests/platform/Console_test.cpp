#include "platform/Console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dorvane::platform {
namespace {

// Death tests run in a fresh copy of the program; the fork test below overrides the style.
class ControlHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { SavedStyle = GTEST_FLAG_GET(death_test_style); }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, SavedStyle); }

 private:
  std::string SavedStyle;
};

std::atomic<int> Events{0};
std::atomic<int> LastEvent{-1};

bool Swallow(int eventCode) {
  LastEvent = eventCode;
  ++Events;
  return true;
}

bool LetEnd(int eventCode) {
  LastEvent = eventCode;
  ++Events;
  return false;
}

// A generous bound: sanitizer builds on two busy cores can take seconds to schedule the
// signal thread, and a wait that runs out fails the test.
bool WaitForEvents(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Events < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Events >= count;
}

// Sends the signal twice, each after the previous one was handled; the second arrives
// only if the first was swallowed. Exits with the last event code.
[[noreturn]] void SignalTwiceAndExit(int signalNumber) {
  kill(getpid(), signalNumber);
  if (WaitForEvents(1)) {
    kill(getpid(), signalNumber);
    WaitForEvents(2);
  }
  _exit(Events == 2 ? 10 + LastEvent : 1);
}

TEST_F(ControlHandlerTest, SignalsBecomeEventsAndAHandledOneIsSwallowed) {
  const std::pair<int, int> cases[] = {{SIGINT, kCtrlCEvent},
                                       {SIGQUIT, kCtrlBreakEvent},
                                       {SIGHUP, kCloseEvent},
                                       {SIGTERM, kCloseEvent}};
  for (const auto& [signalNumber, eventCode] : cases) {
    EXPECT_EXIT(
        {
          InstallControlHandler(&Swallow);
          SignalTwiceAndExit(signalNumber);
        },
        ::testing::ExitedWithCode(10 + eventCode), "")
        << "signal " << signalNumber;
  }
}

TEST_F(ControlHandlerTest, UnhandledEventEndsTheProcessByItsSignal) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          InstallControlHandler(&LetEnd);
          SignalTwiceAndExit(signalNumber);
        },
        ::testing::KilledBySignal(signalNumber), "");
  }
}

TEST_F(ControlHandlerTest, InstallingAgainReplacesTheHandler) {
  EXPECT_EXIT(
      {
        InstallControlHandler(&LetEnd);
        InstallControlHandler(&Swallow);
        SignalTwiceAndExit(SIGINT);
      },
      ::testing::ExitedWithCode(10 + kCtrlCEvent), "");
}

TEST_F(ControlHandlerTest, SignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);  // as under nohup
        InstallControlHandler(&LetEnd);
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGINT);
        WaitForEvents(2);
        _exit(1);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// A child forked after the handler was installed has no signal thread of its own yet;
// installing there must start one, or its blocked signals would never be taken.
TEST_F(ControlHandlerTest, ForkedChildGetsItsOwnSignalThread) {
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  InstallControlHandler(&Swallow);
  // The fork waits until this process's signal thread has started and handled a signal:
  // forked while the thread still starts, the child could get a lock of the sanitizers'
  // runtime taken for ever, and its own signal thread would never run.
  kill(getpid(), SIGINT);
  ASSERT_TRUE(WaitForEvents(1));
  Events = 0;
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        InstallControlHandler(&Swallow);
        SignalTwiceAndExit(SIGINT);
      },
      ::testing::ExitedWithCode(10 + kCtrlCEvent), "");
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace
}  // namespace dorvane::platform
