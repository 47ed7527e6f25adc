#include "TestEnv.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "core/Guid.h"
#include "core/Paths.h"
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kestrill::testing {

namespace {

// The folders this test program made go when it ends (tens of thousands were left behind
// otherwise). Only the process that made them removes them: a death test's forked child that
// exits must not take its parent's folders. KESTRILL_KEEP_TEST_FOLDERS=1 keeps them to look at.
struct TMadeFolders {
  std::mutex Lock;
  std::vector<std::string> Folders;
#ifdef _WIN32
  unsigned long Owner = GetCurrentProcessId();
  bool Mine() const { return GetCurrentProcessId() == Owner; }
#else
  pid_t Owner = getpid();
  bool Mine() const { return getpid() == Owner; }
#endif
  ~TMadeFolders() {
    const char* Keep = std::getenv("KESTRILL_KEEP_TEST_FOLDERS");
    if (!Mine() || (Keep && *Keep && std::string(Keep) != "0")) return;
    for (const std::string& F : Folders) {
      std::error_code Ignored;
      std::filesystem::remove_all(std::filesystem::u8path(F), Ignored);
    }
  }
};

const std::string& Remember(const std::string& AFolder) {
  static TMadeFolders Made;
  std::lock_guard<std::mutex> Guard(Made.Lock);
  Made.Folders.push_back(AFolder);
  return AFolder;
}

}  // namespace

#ifdef _WIN32
std::string MakeTempFolder() {
  for (int Try = 0; Try < 100; ++Try) {
    const std::string Folder = GetTempFolder() + "/kestrill-test-" + NewGuid().substr(0, 8);
    if (CreateDirectoryW(std::filesystem::u8path(Folder).wstring().c_str(), nullptr))
      return Remember(Folder);
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The documents folder follows KESTRILL_DOCUMENTS_DIR here; HOME is set too so tests that join
// HOME + "/Documents" find the same folder.
std::string UseFreshHome() {
  std::string Home = MakeTempFolder();
  _putenv_s("HOME", Home.c_str());
  _putenv_s("KESTRILL_DOCUMENTS_DIR", (Home + "/Documents").c_str());
  return Home;
}
#else
std::string MakeTempFolder() {
  const char* Tmp = std::getenv("TMPDIR");
  std::string Pattern = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/kestrill-test-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  return Remember(Pattern);
}

std::string UseFreshHome() {
  std::string Home = MakeTempFolder();
  setenv("HOME", Home.c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  return Home;
}
#endif

std::string UseFreshDataFolder() {
  std::string Home = UseFreshHome();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  return Home;
}

void WriteTestFile(const std::string& APath, const std::string& ABytes) {
  const auto Path = std::filesystem::u8path(APath);
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  // A failed open also leaves the stream in a failed state, so it is reported here too.
  if (!Out) throw std::runtime_error("cannot write " + APath);
}

}  // namespace kestrill::testing

namespace kestrill::testing {

bool ProcessWithEnvironment(const std::string& AEntry) {
#ifdef _WIN32
  // Another process's environment is not readable here; the tests that ask run on Linux.
  (void)AEntry;
  throw std::logic_error("ProcessWithEnvironment is not available on Windows");
#else
  for (const auto& E : std::filesystem::directory_iterator("/proc")) {
    const std::string Pid = E.path().filename();
    if (Pid.empty() || !std::isdigit(static_cast<unsigned char>(Pid[0]))) continue;
    std::ifstream In(E.path() / "environ", std::ios::binary);
    // A process that has ended or may not be read gives an empty text, which matches nothing.
    const std::string Text((std::istreambuf_iterator<char>(In)), {});
    // Entries are NUL-separated; a zombie shows none.
    std::size_t At = 0;
    while ((At = Text.find(AEntry, At)) != std::string::npos) {
      // The match must be a whole entry: "A=1" is found neither inside "BA=1" nor at the start of
      // "A=10".
      const bool Starts = At == 0 || Text[At - 1] == '\0';
      const std::size_t End = At + AEntry.size();
      if (Starts && (End == Text.size() || Text[End] == '\0')) return true;
      At = End;
    }
  }
  return false;
#endif
}

}  // namespace kestrill::testing
