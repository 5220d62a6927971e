#pragma once
// TQVConsole drives a console program: Start sets up the console, reads the input text,
// switches the runtime on and fires OnStart, inside which the whole job runs. The console's
// control events become pulls on OnCtrlC, OnCtrlBreak and OnClose.

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVConsole {
 public:
  Bytes Title;
  bool ReadStdIn = false;  // false: the input text is QUERY_STRING; true: all of standard input
  TLink OnStart;           // fired once with NULL at the end of Start
  TLink OnCtrlC;           // pulled on Ctrl+C; a non-zero integer means handled
  TLink OnClose;           // pulled when the console is being closed
  TLink OnCtrlBreak;       // pulled on Ctrl+Break

  TQVConsole() = default;
  TQVConsole(const TQVConsole&) = delete;
  TQVConsole& operator=(const TQVConsole&) = delete;
  // Leaves the control handler if it works on this element, so that a late event never
  // reaches a destroyed console.
  ~TQVConsole();

  void Start();
};

// The console whose Start ran last; none before that and after it is destroyed.
TQVConsole* ActiveConsole();

// Stops the control handler from reaching console (and through it the targets of its
// control points); events then take their default action. A scheme calls this before it
// destroys its members.
void ReleaseActiveConsole(const TQVConsole& console);

// The input text read by Start: QUERY_STRING when shorter than 2000 characters, or the
// whole standard input when ReadStdIn is set.
const Bytes& ConsoleInput();

// The control handler: pulls the point of the event on the active console and answers
// true when its reply reads as a non-zero integer.
bool ConsoleCtrlHandler(int eventCode);

}  // namespace dorvane
