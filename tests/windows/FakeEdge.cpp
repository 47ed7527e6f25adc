// A stand-in for msedge.exe in the Wine prefix's App Paths: it records the command line it was
// started with (one UTF-8 line per start in %KESTRILL_FAKE_EDGE_LOG%) and ends, leaving the
// window to the test's own browser.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t Log[MAX_PATH];
  const DWORD N = GetEnvironmentVariableW(L"KESTRILL_FAKE_EDGE_LOG", Log, MAX_PATH);
  if (N == 0 || N >= MAX_PATH) return 2;
  const wchar_t* Line = GetCommandLineW();
  const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Line, -1, nullptr, 0, nullptr, nullptr);
  std::string Text(static_cast<std::size_t>(Bytes > 0 ? Bytes - 1 : 0), '\0');
  if (Bytes > 1) WideCharToMultiByte(CP_UTF8, 0, Line, -1, Text.data(), Bytes, nullptr, nullptr);
  Text += "\n";
  // Appended whole, so that a test reading it while a second start writes sees whole lines.
  HANDLE H = CreateFileW(Log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) return 3;
  DWORD Written = 0;
  WriteFile(H, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  CloseHandle(H);
  return 0;
}
