#include "elements/qvConsole.h"

#include <atomic>
#include <mutex>

#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/StdIn.h"
#include "runtime/StartupList.h"

namespace dorvane {
namespace {

// Values of this length or longer do not fit the input buffer and give the empty text.
constexpr std::size_t kInputLimit = 2000;

std::atomic<TQVConsole*> Active{nullptr};
// Held by the control handler while it works on the active console, so that the main
// thread cannot release the console (and then destroy it or its targets) under it.
std::mutex ActiveGuard;
Bytes InputText;

Bytes ReadQueryString() {
  const auto value = platform::ReadEnvironmentVariable("QUERY_STRING");
  if (!value || value->size() >= kInputLimit) return {};
  return *value;
}

const TLink* PointOfEvent(const TQVConsole& console, int eventCode) {
  switch (eventCode) {
    case platform::kCtrlCEvent:
      return &console.OnCtrlC;
    case platform::kCtrlBreakEvent:
      return &console.OnCtrlBreak;
    case platform::kCloseEvent:
      return &console.OnClose;
    default:
      return nullptr;
  }
}

}  // namespace

TQVConsole::~TQVConsole() { ReleaseActiveConsole(*this); }

void TQVConsole::Start() {
  {
    const std::lock_guard lock(ActiveGuard);
    Active = this;
  }
  platform::SetConsoleTitle(Title);
  platform::InstallControlHandler(&ConsoleCtrlHandler);
  InputText = ReadStdIn ? platform::ReadWholeStdIn() : ReadQueryString();
  InstallDispatchers();
  RunStartupList();
  FireNull(OnStart);
}

TQVConsole* ActiveConsole() { return Active.load(); }

void ReleaseActiveConsole(const TQVConsole& console) {
  const std::lock_guard lock(ActiveGuard);
  if (Active.load() == &console) Active.store(nullptr);
}

const Bytes& ConsoleInput() { return InputText; }

bool ConsoleCtrlHandler(int eventCode) {
  const std::lock_guard lock(ActiveGuard);
  const TQVConsole* console = Active.load();
  if (console == nullptr) return false;
  const TLink* point = PointOfEvent(*console, eventCode);
  return point != nullptr && PullInt(*point) != 0;
}

}  // namespace dorvane
