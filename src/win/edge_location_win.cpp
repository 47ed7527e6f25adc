/*
 * Finds msedge.exe by trying places in order: the App Paths registry entry of the user, that of
 * the machine, then the usual install folder under three environment variables. A place counts
 * only when a file is there, so a stale entry falls through to the next.
 */
#include <windows.h>

#include <array>

#include "win/EdgeLocation.h"

namespace kestrill {

namespace {

bool IsFile(const std::wstring& APath) {
  const DWORD A = GetFileAttributesW(APath.c_str());
  return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> AppPath(HKEY ARoot) {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  wchar_t Value[MAX_PATH * 2];
  DWORD Bytes = sizeof Value;
  // Bytes goes in as the buffer's size in bytes, not characters; a longer value fails here, and
  // one that fits comes back null-terminated.
  if (RegGetValueW(ARoot, kKey, nullptr, RRF_RT_REG_SZ, nullptr, Value, &Bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring Path(Value);
  // The entry may be written with quotes around it.
  if (Path.size() >= 2 && Path.front() == L'"' && Path.back() == L'"')
    Path = Path.substr(1, Path.size() - 2);
  if (!IsFile(Path)) return std::nullopt;
  return Path;
}

std::wstring Environment(const wchar_t* AName) {
  wchar_t Value[MAX_PATH];
  const DWORD N = GetEnvironmentVariableW(AName, Value, MAX_PATH);
  // 0 means unset or empty, more than MAX_PATH that the value did not fit; both give an empty
  // string, which FindEdge skips.
  return N > 0 && N < MAX_PATH ? std::wstring(Value) : std::wstring();
}

}  // namespace

std::optional<std::wstring> FindEdge() {
  if (auto P = AppPath(HKEY_CURRENT_USER)) return P;
  if (auto P = AppPath(HKEY_LOCAL_MACHINE)) return P;
  const std::array<const wchar_t*, 3> Bases = {L"ProgramFiles(x86)", L"ProgramFiles",
                                               L"LOCALAPPDATA"};
  for (const wchar_t* Base : Bases) {
    const std::wstring Folder = Environment(Base);
    if (Folder.empty()) continue;
    const std::wstring Path = Folder + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (IsFile(Path)) return Path;
  }
  return std::nullopt;
}

}  // namespace kestrill
