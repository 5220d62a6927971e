#pragma once
// The program's command-line parameters. On POSIX the shell has already cut the command
// line, so each process argument is one parameter, byte for byte. Windows hands a program
// one text, which the program cuts itself with the scan below.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace dorvane::platform {

// Stores the parameters after the program's name (argv[1..]) as copies of our own.
void SetProcessParams(std::vector<Bytes> params);

// Refers to parameters held in memory that lives as long as the process (argv[1..]),
// without copying them.
void ReferToProcessParams(std::vector<std::string_view> params);

// Parameter n is read from a copy of our own from now on, so the system's memory behind
// it may be overwritten (see ArgumentMemory.h).
void KeepOwnCopy(std::int32_t n);

// Stores the parameters the system gave this process; called once by the entry. POSIX
// takes argv[1..]; Windows takes its raw command line as UTF-8 and cuts it with the scan.
void TakeProcessParams(int argc, char** argv);

// Number of parameters after the program's name; an empty argument counts.
std::int32_t ParamCount();

// Parameter n (1 is the first after the program's name); empty when n is out of range.
Bytes ParamStr(std::int32_t n);
// The same without a copy; valid until the parameters are stored anew.
std::string_view ParamView(std::int32_t n);

// Parameter n of a raw command line (0 is the program's name): blanks (codes 1 to 32) and
// pairs of double quotes separate parameters, a double quote opens a stretch that may hold
// blanks, and one pair of enclosing quotes is removed. Empty when the line ends first.
Bytes ScanCommandLineParam(std::string_view commandLine, std::int32_t n);

// Where the text of parameter n (as ScanCommandLineParam gives it) starts in the raw
// command line; npos when the line ends first. The text stands there unbroken.
std::size_t ScanCommandLineParamOffset(std::string_view commandLine, std::int32_t n);

// Number of parameters after the program's name in a raw command line.
std::int32_t ScanCommandLineCount(std::string_view commandLine);

}  // namespace dorvane::platform
