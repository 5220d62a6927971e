#pragma once
// The console as the program sees it: the console window's title (Windows), and the
// control events (Ctrl+C, Ctrl+Break, the window closing) that arrive here as signals.

#include <string_view>

namespace dorvane::platform {

// Control event codes given to the handler.
enum : int { kCtrlCEvent = 0, kCtrlBreakEvent = 1, kCloseEvent = 2 };

// Sets the title of the console window on Windows, which the system gives back when the
// program ends. Does nothing on POSIX, where a terminal would keep it.
void SetConsoleTitle(std::string_view title);

// Answers whether the event is handled; false lets the default action end the process.
using TControlHandler = bool (*)(int eventCode);

// Turns SIGINT (Ctrl+C), SIGQUIT (Ctrl+Break), SIGHUP and SIGTERM (closing) into calls of
// handler on a thread of their own. The signals are blocked in the calling thread, which
// must be the main thread before it starts any other. When the handler answers false the
// process ends by that signal. A signal the process was started with ignored stays ignored.
// Installing again only replaces the handler.
void InstallControlHandler(TControlHandler handler);

}  // namespace dorvane::platform
