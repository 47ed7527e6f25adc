#include "TestEnv.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrill::testing {

std::string MakeTempFolder() {
  const char* Tmp = std::getenv("TMPDIR");
  std::string Pattern = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/kestrill-test-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  return Pattern;
}

std::string UseFreshHome() {
  std::string Home = MakeTempFolder();
  setenv("HOME", Home.c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  return Home;
}

std::string UseFreshDataFolder() {
  std::string Home = UseFreshHome();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  return Home;
}

void WriteTestFile(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + APath);
}

}  // namespace kestrill::testing

namespace kestrill::testing {

bool ProcessWithEnvironment(const std::string& AEntry) {
  for (const auto& E : std::filesystem::directory_iterator("/proc")) {
    const std::string Pid = E.path().filename();
    if (Pid.empty() || !std::isdigit(static_cast<unsigned char>(Pid[0]))) continue;
    std::ifstream In(E.path() / "environ", std::ios::binary);
    const std::string Text((std::istreambuf_iterator<char>(In)), {});
    // Entries are NUL-separated; a zombie shows none.
    std::size_t At = 0;
    while ((At = Text.find(AEntry, At)) != std::string::npos) {
      const bool Starts = At == 0 || Text[At - 1] == '\0';
      const std::size_t End = At + AEntry.size();
      if (Starts && (End == Text.size() || Text[End] == '\0')) return true;
      At = End;
    }
  }
  return false;
}

}  // namespace kestrill::testing
