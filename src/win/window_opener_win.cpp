/*
 * Writes a redirect page for the address, starts Edge on it, and falls back to the default browser
 * when Edge is missing or does not start. The destructor removes the folders of the pages.
 * FRedirectFolders has no lock, so calls to Open must not overlap.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <filesystem>
#include <stdexcept>

#include "core/PathText.h"
#include "core/WinText.h"
#include "server/ServeMain.h"
#include "win/EdgeLocation.h"
#include "win/LaunchText.h"
#include "win/Notes.h"
#include "win/WinFolders.h"
#include "win/WindowOpener.h"

namespace kestrill {

namespace fs = std::filesystem;

TWindowOpener::~TWindowOpener() {
  for (const std::string& Folder : FRedirectFolders) {
    std::error_code Ignored;
    fs::remove_all(PathFromUtf8(Folder), Ignored);
  }
}

void TWindowOpener::Open(const std::string& AAddress) {
  const std::string Redirect = WriteRedirectFile(AAddress);
  // Recorded before any browser starts, so the folder is removed later even when Open throws
  // below.
  FRedirectFolders.push_back(Utf8FromPath(PathFromUtf8(Redirect).parent_path()));
  if (const auto Edge = FindEdge()) {
    const std::wstring Profile = LocalProgramFolder() + L"\\EdgeProfile";
    // Not const: CreateProcessW may write into the command line buffer it is given.
    std::wstring Command = WideFromUtf8(EdgeCommandLine(
        Utf8FromWide(*Edge), FileUrlFromWindowsPath(Redirect), Utf8FromWide(Profile)));
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    if (CreateProcessW(Edge->c_str(), Command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &Startup, &Process)) {
      // Closing the handles leaves Edge running; nothing here waits for it.
      CloseHandle(Process.hThread);
      CloseHandle(Process.hProcess);
      return;
    }
    LogLine("Microsoft Edge를 시작하지 못했습니다(" + WinErrorText(GetLastError()) +
            "). 기본 브라우저로 엽니다.");
  } else {
    ShowNoteOnce(L"edge-missing-noted",
                 "Microsoft Edge를 찾지 못해 Kestrill 창을 기본 브라우저에서 엽니다. 창을 닫으면 "
                 "몇 초 뒤 Kestrill도 끝납니다.");
  }
  const auto Shown = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", WideFromUtf8(Redirect).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32; a 2, file not found, throws.
  if (Shown <= 32)
    throw std::runtime_error("Kestrill 창을 열 브라우저를 시작하지 못했습니다(오류 " +
                             std::to_string(Shown) + ").");
}

}  // namespace kestrill
