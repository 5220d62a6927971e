#pragma once
// A stop asked for by the user while a mail is on its way: Ctrl+C (SIGINT), SIGTERM,
// SIGHUP or the console closing. While an InterruptibleScope lives, such an event no
// longer ends the process at once: it is noted here, every blocking wait of the
// connection returns promptly, and the send ends with an outcome the user can read.
// Outside a scope the events keep their default action.

namespace dorvane::platform {

class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;
};

// The signal that stopped the send (SIGINT 2, SIGHUP 1, SIGTERM 15; the console's events
// as their nearest signal); 0 when none did.
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }

// Called by the watcher of the control events, never from a signal handler: true when a
// scope takes the event. A second event after the first is not taken: asked twice, the
// process ends by the default action.
bool TakeInterrupt(int signalNumber);

// POSIX: a descriptor that becomes readable once the send is interrupted, for poll sets;
// -1 before the first scope.
int InterruptDescriptor();

}  // namespace dorvane::platform
