/*
 * Logs each message first and then shows it in a box, so the text is kept even if nobody sees the
 * box. ShowError holds its caller until the box is closed; the other two use a detached thread,
 * whose box goes when the process ends.
 */
#include <windows.h>

#include <ctime>
#include <thread>

#include "core/Paths.h"
#include "core/WinText.h"
#include "win/Notes.h"
#include "win/WinFolders.h"

namespace kestrill {

namespace {

constexpr wchar_t kTitle[] = L"Kestrill";

bool Append(const std::wstring& AFile, const std::string& ALine) {
  // With append access only, each write lands at the file's end, and sharing lets another process
  // log meanwhile.
  HANDLE H = CreateFileW(AFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) return false;
  DWORD Written = 0;
  const BOOL Ok = WriteFile(H, ALine.data(), static_cast<DWORD>(ALine.size()), &Written, nullptr);
  CloseHandle(H);
  return Ok && Written == ALine.size();
}

}  // namespace

void LogLine(std::string_view AText) {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_s(&Local, &Now);
  char Stamp[32];
  std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d %H:%M:%S ", &Local);
  const std::string Line = Stamp + std::string(AText) + "\r\n";
  if (Append(WideFromUtf8(JoinPath(GetDataPath(), "Kestrill.log")), Line)) return;
  // Finding the fallback folder can throw; that stops here, so a caller reporting one error does
  // not get a second.
  try {
    Append(LocalProgramFolder() + L"\\Kestrill.log", Line);
  } catch (const std::exception&) {
  }
}

void ShowError(std::string_view AText) {
  LogLine(AText);
  MessageBoxW(nullptr, WideFromUtf8(AText).c_str(), kTitle,
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void ShowErrorAside(std::string_view AText) {
  LogLine(AText);
  // The lambda owns a converted copy, because AText is only a view and its text may be gone once
  // the caller returns.
  std::thread([Text = WideFromUtf8(AText)] {
    MessageBoxW(nullptr, Text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }).detach();
}

void ShowNoteOnce(std::wstring_view AName, std::string AText) {
  std::wstring Marker;
  try {
    Marker = LocalProgramFolder() + L"\\" + std::wstring(AName);
  } catch (const std::exception&) {
    return;
  }
  // Made before the box shows, so that two starts close together show it once.
  HANDLE H = CreateFileW(Marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW fails when the marker exists, but other failures end here too: without a new marker
  // nothing is shown or logged.
  if (H == INVALID_HANDLE_VALUE) return;
  CloseHandle(H);
  LogLine(AText);
  std::thread([Text = WideFromUtf8(AText)] {
    MessageBoxW(nullptr, Text.c_str(), kTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }).detach();
}

}  // namespace kestrill
