#pragma once
// setenv and unsetenv for the Windows build of the tests, which set variables the POSIX
// way. Both the C runtime's copy (read by getenv and the time zone) and the system's block
// (read by the program through the wide API) are changed; only the system can hold a
// variable that is set but empty.

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  _putenv_s(name, value);
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  return SetEnvironmentVariableA(name, nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0
                                                                                            : -1;
}
#endif
