/*
 * Loads libraries through dlopen and finds the running program's folder through /proc.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "core/SharedLibrary.h"

namespace kestrill {

void* OpenSharedLibrary(const std::string& APath, std::string& AError) {
  // RTLD_NOW makes an unresolved symbol fail here, not at its first call.
  void* Library = dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Library) {
    const char* Why = dlerror();
    AError = Why ? Why : APath;
  }
  return Library;
}

void* SharedLibrarySymbol(void* ALibrary, const char* AName) { return dlsym(ALibrary, AName); }

std::string ProgramFolder() {
  char Buf[PATH_MAX];
  const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf);
  // readlink cuts a long path silently, so a full buffer counts as failure.
  if (N <= 0 || static_cast<std::size_t>(N) >= sizeof Buf) return {};
  std::string Path(Buf, static_cast<std::size_t>(N));
  const std::size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash == 0 ? 1 : Slash);
}

}  // namespace kestrill
