/*
 * Reads the user's SID from the process token as text, and finds the program's folder through the
 * shell, with the environment variable as second choice. Both functions throw when Windows yields
 * nothing, so callers need not test for an empty string.
 */
#include <windows.h>
// after windows.h
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/WinText.h"
#include "win/WinFolders.h"

namespace kestrill {

std::wstring CurrentUserSid() {
  HANDLE Token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token))
    throw std::runtime_error("사용자 정보를 읽지 못했습니다: " + WinErrorText(GetLastError()));
  DWORD Size = 0;
  // This first call has no buffer and only reports the size needed, since a SID's length varies.
  GetTokenInformation(Token, TokenUser, nullptr, 0, &Size);
  std::vector<unsigned char> Buffer(Size ? Size : 1);
  const BOOL Ok = GetTokenInformation(Token, TokenUser, Buffer.data(), Size, &Size);
  CloseHandle(Token);
  if (!Ok)
    throw std::runtime_error("사용자 정보를 읽지 못했습니다: " + WinErrorText(GetLastError()));
  wchar_t* Text = nullptr;
  // The Sid pointer leads into Buffer, so Buffer must live until the conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid, &Text))
    throw std::runtime_error("사용자 정보를 읽지 못했습니다: " + WinErrorText(GetLastError()));
  std::wstring Sid(Text);
  LocalFree(Text);
  return Sid;
}

std::wstring LocalProgramFolder() {
  PWSTR Base = nullptr;
  std::wstring Folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &Base)))
    Folder = Base;
  // Needed after a failed call too; null is accepted.
  CoTaskMemFree(Base);
  if (Folder.empty()) {
    wchar_t Env[MAX_PATH];
    const DWORD N = GetEnvironmentVariableW(L"LOCALAPPDATA", Env, MAX_PATH);
    if (N > 0 && N < MAX_PATH) Folder = Env;
  }
  if (Folder.empty()) throw std::runtime_error("%LOCALAPPDATA% 폴더를 찾지 못했습니다.");
  Folder += L"\\Kestrill";
  CreateDirectoryW(Folder.c_str(), nullptr);  // already there is fine; a failure shows later
  return Folder;
}

}  // namespace kestrill
