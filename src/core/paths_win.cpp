// Windows places: the Documents known folder and %TEMP%, as UTF-8.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include "core/Paths.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

// Backslashes as forward ones: every Windows API takes them, and the paths we join use "/".
std::string Forward(std::string APath) {
  for (char& C : APath)
    if (C == '\\') C = '/';
  while (APath.size() > 3 && APath.back() == '/') APath.pop_back();
  return APath;
}

}  // namespace

std::string GetDocumentsFolder() {
  // A folder named in KESTRILL_DOCUMENTS_DIR wins: a copy run from a USB stick keeps its chats
  // beside it, and each test gets a folder of its own.
  if (const wchar_t* Given = _wgetenv(L"KESTRILL_DOCUMENTS_DIR"); Given && *Given)
    return Forward(Utf8FromWide(Given));
  PWSTR Path = nullptr;
  std::string Out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &Path)) && Path)
    Out = Forward(Utf8FromWide(Path));
  CoTaskMemFree(Path);
  return Out;
}

std::string GetTempFolder() {
  wchar_t Buffer[MAX_PATH + 1];
  const DWORD N = GetTempPathW(MAX_PATH + 1, Buffer);
  if (N == 0 || N > MAX_PATH) return "C:/Windows/Temp";
  return Forward(Utf8FromWide(std::wstring(Buffer, N)));
}

std::string GetUserTempFolder() {
  // %TEMP% is the user's own already; our files go in a folder of their own inside it.
  const std::string Folder = JoinPath(GetTempFolder(), "kestrill");
  std::error_code Ec;
  std::filesystem::create_directories(std::filesystem::u8path(Folder), Ec);
  return std::filesystem::is_directory(std::filesystem::u8path(Folder), Ec) ? Folder : GetTempFolder();
}

void CheckAndCreateDirectory(std::string_view AName) {
  std::error_code Ec;
  const auto P = std::filesystem::u8path(JoinPath(GetDocumentsFolder(), AName));
  if (!std::filesystem::exists(P, Ec)) std::filesystem::create_directories(P, Ec);
}

}  // namespace kestrill
