// Windows: the shell's "open" verb, in a normally shown window.
// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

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
