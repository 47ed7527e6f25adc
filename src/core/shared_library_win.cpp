/*
 * Loads libraries from UTF-8 paths with a restricted search order, looks up their symbols, and
 * finds the folder of the running program.
 */
#include <windows.h>

#include <string>

#include "core/SharedLibrary.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

}  // namespace

void* OpenSharedLibrary(const std::string& APath, std::string& AError) {
  // Never the current folder's copy of a library; a full path also finds what sits beside it.
  const bool Full = APath.size() > 2 && (APath[1] == ':' || (APath[0] == '\\' && APath[1] == '\\'));
  // The DLL_LOAD_DIR flag is valid only with a full path, so a bare name gets the default folders
  // alone.
  const DWORD Flags =
      LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | (Full ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR : 0);
  HMODULE Library = LoadLibraryExW(WideFromUtf8(APath).c_str(), nullptr, Flags);
  if (!Library) AError = APath + " (오류 " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(Library);
}

void* SharedLibrarySymbol(void* ALibrary, const char* AName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(ALibrary), AName));
}

std::string ProgramFolder() {
  std::wstring Buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD N = GetModuleFileNameW(nullptr, Buf.data(), static_cast<DWORD>(Buf.size()));
    if (N == 0) return {};
    // A path that does not fit returns N equal to the buffer size, so only a smaller N is
    // complete. Otherwise the buffer doubles, 260 to 520 and on, and the call repeats.
    if (N < Buf.size()) {
      Buf.resize(N);
      break;
    }
    Buf.resize(Buf.size() * 2);
  }
  const std::size_t Slash = Buf.find_last_of(L"\\/");
  return Slash == std::wstring::npos ? std::string() : Utf8FromWide(Buf.substr(0, Slash));
}

}  // namespace kestrill
