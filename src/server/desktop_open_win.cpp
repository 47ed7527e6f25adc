// Windows: the shell's "open" verb, in a normally shown window.
#include <shellapi.h>
#include <windows.h>

#include "core/WinText.h"
#include "server/DesktopOpen.h"

namespace kestrill {

std::string OpenWithDesktop(const std::string& APath) {
  const std::wstring Path = WideFromUtf8(APath);
  const auto Result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean the shell took it; the rest are its reasons for not.
  return Result > 32 ? "" : CannotOpenFileText(APath);
}

}  // namespace kestrill
