// Forced into every test source of the Windows build: the few POSIX calls the tests use to set
// up their environment, in Windows' terms. TMPDIR also sets TMP and TEMP, which is where Windows
// looks for the temp folder.
#pragma once
#ifdef _WIN32

#include <stdlib.h>

#include <string>

inline int setenv(const char* AName, const char* AValue, int AOverwrite) {
  if (!AOverwrite && getenv(AName)) return 0;
  // An empty value would remove the variable on Windows; a lone space is the nearest "set".
  const char* Value = *AValue ? AValue : " ";
  if (std::string(AName) == "TMPDIR") {
    _putenv_s("TMP", Value);
    _putenv_s("TEMP", Value);
  }
  return _putenv_s(AName, Value);
}

inline int unsetenv(const char* AName) {
  if (std::string(AName) == "TMPDIR") {
    _putenv_s("TMP", "");
    _putenv_s("TEMP", "");
  }
  return _putenv_s(AName, "");
}

#endif
