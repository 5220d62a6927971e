#include "platform/Console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/Interruption.h"

namespace dorvane::platform {
namespace {

struct TSignalEvent {
  int Signal;
  int Event;
};

constexpr TSignalEvent kSignalEvents[] = {
    {SIGINT, kCtrlCEvent},
    {SIGQUIT, kCtrlBreakEvent},
    {SIGHUP, kCloseEvent},
    {SIGTERM, kCloseEvent},
};

std::atomic<TControlHandler> ActiveHandler{nullptr};

// The process whose signal thread runs: a forked child has no such thread yet.
pid_t WatchingProcess = 0;
sigset_t WatchedSignals;

int EventOf(int signalNumber) {
  for (const TSignalEvent& entry : kSignalEvents) {
    if (entry.Signal == signalNumber) return entry.Event;
  }
  return -1;
}

// Signals to watch: the four control signals, except those the process was started with
// ignored (nohup, a background job), which must stay ignored.
sigset_t SignalsToWatch() {
  sigset_t set;
  sigemptyset(&set);
  for (const TSignalEvent& entry : kSignalEvents) {
    struct sigaction current {};
    if (sigaction(entry.Signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, entry.Signal);
  }
  return set;
}

// The default action of the signal, taken on this thread: the process ends by it.
void EndBySignal(int signalNumber) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signalNumber);
}

void WatchSignals(sigset_t watched) {
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&watched, &signalNumber) != 0) continue;
    // A mail on its way ends with a word on what became of it, not with the process.
    if (TakeInterrupt(signalNumber)) continue;
    const TControlHandler handler = ActiveHandler.load(std::memory_order_acquire);
    const bool handled = handler != nullptr && handler(EventOf(signalNumber));
    if (!handled) EndBySignal(signalNumber);
  }
}

void StartWatching() {
  WatchedSignals = SignalsToWatch();
  // Blocked before the thread starts, so that the thread and every later one inherit the
  // mask and sigwait is the only receiver.
  pthread_sigmask(SIG_BLOCK, &WatchedSignals, nullptr);
  try {
    std::thread(WatchSignals, WatchedSignals).detach();
    WatchingProcess = getpid();
  } catch (const std::system_error&) {
    // Without the thread nobody would take the signals: give them back their default action.
    pthread_sigmask(SIG_UNBLOCK, &WatchedSignals, nullptr);
  }
}

}  // namespace

void SetConsoleTitle(std::string_view title) {
  if (isatty(STDOUT_FILENO) == 0) return;
  const std::string sequence = TitleSequence(title);
  std::fwrite(sequence.data(), 1, sequence.size(), stdout);
  std::fflush(stdout);
}

void InstallControlHandler(TControlHandler handler) {
  ActiveHandler.store(handler, std::memory_order_release);
  if (WatchingProcess == getpid()) {
    pthread_sigmask(SIG_BLOCK, &WatchedSignals, nullptr);
    return;
  }
  StartWatching();
}

}  // namespace dorvane::platform
