/*
 * Finds the user's Documents and temporary folders, and creates folders under Documents.
 * Environment variables are asked first; Documents then falls back to the user-dirs file and last
 * to a plain name under the home folder. When no home is known either, the result is an empty
 * string, and errors in creating a folder are dropped.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/FileIO.h"
#include "core/Paths.h"
#include "core/TextUtil.h"

namespace kestrill {
namespace {

std::string Env(const char* AName) {
  const char* V = std::getenv(AName);
  return V ? std::string(V) : std::string();
}

std::string HomeFolder() {
  std::string Home = Env("HOME");
  if (!Home.empty()) return Home;
  // HOME is unset or empty: the password entry of the real user id answers instead.
  if (const passwd* Pw = getpwuid(getuid()); Pw && Pw->pw_dir) return Pw->pw_dir;
  return {};
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string FromUserDirsFile(const std::string& AHome) {
  std::string ConfigHome = Env("XDG_CONFIG_HOME");
  if (ConfigHome.empty()) {
    if (AHome.empty()) return {};
    ConfigHome = AHome + "/.config";
  }
  // A few lines; one that is no file, or far too large to be this one, is passed over.
  const std::string Text =
      ReadFileBytes(ConfigHome + "/user-dirs.dirs", std::uint64_t{1} << 20).value_or("");
  for (std::size_t Start = 0; Start < Text.size();) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string T = Trim(std::string_view(Text).substr(Start, End - Start));
    // Set before the checks below, so that their continue moves on. After the last line it lies
    // past the end and stops the loop.
    Start = End + 1;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (T.rfind(kKey, 0) != 0) continue;
    std::string V = T.substr(kKey.size());
    if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
    // "$HOME" is five characters: with AHome "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
    if (V.rfind("$HOME", 0) == 0) V = AHome + V.substr(5);
    // A relative or empty value is passed over, and later lines still get their chance.
    if (!V.empty() && V.front() == '/') return V;
  }
  return {};
}

}  // namespace

std::string GetDocumentsFolder() {
  if (std::string V = Env("XDG_DOCUMENTS_DIR"); !V.empty()) return V;
  std::string Home = HomeFolder();
  if (std::string V = FromUserDirsFile(Home); !V.empty()) return V;
  return Home.empty() ? std::string() : Home + "/Documents";
}

std::string GetTempFolder() {
  std::string T = Env("TMPDIR");
  return T.empty() ? std::string("/tmp") : T;
}

std::string GetUserTempFolder() {
  std::string Folder = JoinPath(GetTempFolder(), "kestrill-" + std::to_string(getuid()));
  // The result is ignored because the folder usually exists already; the lstat check decides
  // whether it can be used.
  mkdir(Folder.c_str(), 0700);
  struct stat St {};
  // Someone else's folder, or a link planted in its place, is not used.
  if (lstat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid())
    return GetTempFolder();
  return Folder;
}

void CheckAndCreateDirectory(std::string_view AName) {
  std::error_code Ec;
  std::filesystem::path P(JoinPath(GetDocumentsFolder(), AName));
  if (!std::filesystem::exists(P, Ec)) std::filesystem::create_directories(P, Ec);
}

}  // namespace kestrill
