#include "platform/Console.h"

#include <windows.h>
// windows.h makes SetConsoleTitle a macro; ours is a function of the same name.
#undef SetConsoleTitle

#include <atomic>
#include <csignal>

#include "platform/Interruption.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform {
namespace {

std::atomic<TControlHandler> ActiveHandler{nullptr};
std::atomic<bool> Registered{false};

// The console window closing is the hang-up of a terminal: SIGHUP's number elsewhere.
constexpr int kHangUpSignal = 1;

int EventOf(DWORD controlType) {
  switch (controlType) {
    case CTRL_C_EVENT:
      return kCtrlCEvent;
    case CTRL_BREAK_EVENT:
      return kCtrlBreakEvent;
    case CTRL_CLOSE_EVENT:
      return kCloseEvent;
    default:
      return -1;
  }
}

// Called by the system on a thread of its own. FALSE passes the event on to the next
// handler, whose default action ends the process.
BOOL WINAPI OnControlEvent(DWORD controlType) {
  // A mail on its way ends with a word on what became of it, not with the process.
  if (controlType == CTRL_C_EVENT && TakeInterrupt(SIGINT)) return TRUE;
  if (controlType == CTRL_CLOSE_EVENT && TakeInterrupt(kHangUpSignal)) return TRUE;
  const int event = EventOf(controlType);
  const TControlHandler handler = ActiveHandler.load(std::memory_order_acquire);
  if (event < 0 || handler == nullptr) return FALSE;
  return handler(event) ? TRUE : FALSE;
}

}  // namespace

void SetConsoleTitle(std::string_view title) {
  SetConsoleTitleW(windows::WideFromUtf8(title).c_str());
}

void InstallControlHandler(TControlHandler handler) {
  ActiveHandler.store(handler, std::memory_order_release);
  // A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) keeps it ignored:
  // adding a handler does not change that flag.
  if (!Registered.exchange(true)) SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

}  // namespace dorvane::platform
