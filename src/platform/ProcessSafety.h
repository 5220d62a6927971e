#pragma once
// Process-wide settings the entry makes once, first of all, before any secret is read.

namespace dorvane::platform {

// No core file and no memory dump of this process for another process of the same user:
// its memory holds the password.
void ForbidMemoryDumps();

// A write to a closed pipe or socket fails with an error instead of ending the process, so
// that a reader of the output going away cannot hide what happened to the mail.
void IgnoreBrokenPipes();

// Gives each of standard input, output and error that the process was started without
// (closed by `>&-`) the null device, so that no file or socket opened later takes its
// number and gets what was meant for the stream. True when standard output was closed:
// what is written there is lost.
bool OpenClosedStandardStreams();

}  // namespace dorvane::platform
