// The texts the Windows program hands the system: the redirect page's file address and Edge's
// command line, read back as Windows reads a command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/LaunchText.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "core/WinText.h"
#endif

namespace kestrill {
namespace {

// The C runtime's and CommandLineToArgvW's reading of the arguments after the program's name
// (the rules for 2008 and later): backslashes are plain except before a quote.
std::vector<std::string> SplitWindowsArguments(const std::string& ALine) {
  std::vector<std::string> Out;
  std::size_t I = 0;
  while (I < ALine.size()) {
    while (I < ALine.size() && (ALine[I] == ' ' || ALine[I] == '\t')) ++I;
    if (I == ALine.size()) break;
    std::string Arg;
    bool Quoted = false;
    for (; I < ALine.size() && (Quoted || (ALine[I] != ' ' && ALine[I] != '\t')); ++I) {
      std::size_t Slashes = 0;
      while (I < ALine.size() && ALine[I] == '\\') ++Slashes, ++I;
      if (I < ALine.size() && ALine[I] == '"') {
        Arg.append(Slashes / 2, '\\');
        if (Slashes % 2) {
          Arg += '"';
        } else if (Quoted && I + 1 < ALine.size() && ALine[I + 1] == '"') {
          Arg += '"';
          ++I;
        } else {
          Quoted = !Quoted;
        }
      } else {
        Arg.append(Slashes, '\\');
        if (I == ALine.size() || (!Quoted && (ALine[I] == ' ' || ALine[I] == '\t'))) break;
        Arg += ALine[I];
      }
    }
    Out.push_back(Arg);
  }
  return Out;
}

TEST(LaunchText, FileUrlsEscapeWhatAnAddressCannotHold) {
  const struct {
    const char* Path;
    const char* Url;
  } Cases[] = {
      {"C:\\Users\\kim\\AppData\\Local\\Temp\\kestrill-open-1a\\open.html",
       "file:///C:/Users/kim/AppData/Local/Temp/kestrill-open-1a/open.html"},
      // A Korean user name, blanks, and what would end or split an address.
      {"C:\\Users\\김철수\\My Temp\\open.html",
       "file:///C:/Users/%EA%B9%80%EC%B2%A0%EC%88%98/My%20Temp/open.html"},
      {"D:\\a#b?c%d&e\\open.html", "file:///D:/a%23b%3Fc%25d%26e/open.html"},
      {"C:\\x\"y\\open.html", "file:///C:/x%22y/open.html"},
      {"\\\\server\\share\\open.html", "file://server/share/open.html"},
      {"Z:\\tmp\\w:x\\open.html", "file:///Z:/tmp/w%3Ax/open.html"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FileUrlFromWindowsPath(C.Path), C.Url) << C.Path;
}

TEST(LaunchText, EveryArgumentIsReadBackWhole) {
  const std::vector<std::string> Arguments = {
      "plain",           "",          "two words", "C:\\Program Files\\", "say \"hi\"", "a\\\\\"b",
      "\\\\server\\x\\", "tab\there", "끝\\"};
  std::string Line;
  for (const auto& A : Arguments) Line += QuoteWindowsArgument(A) + " ";
  EXPECT_EQ(SplitWindowsArguments(Line), Arguments);
#ifdef _WIN32
  // And as the system itself reads it.
  int Count = 0;
  LPWSTR* List = CommandLineToArgvW(WideFromUtf8("prog.exe " + Line).c_str(), &Count);
  ASSERT_NE(List, nullptr);
  std::vector<std::string> Read;
  for (int I = 1; I < Count; ++I) Read.push_back(Utf8FromWide(List[I]));
  LocalFree(List);
  EXPECT_EQ(Read, Arguments);
#endif
}

TEST(LaunchText, EdgeOpensTheRedirectPageInAnAppWindowOfItsOwnProfile) {
  const std::string Edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string Url = "file:///C:/Users/%EA%B9%80/AppData/Local/Temp/kestrill-open-1/open.html";
  const std::string Profile = "C:\\Users\\김 철수\\AppData\\Local\\Kestrill\\EdgeProfile";
  const auto Args = SplitWindowsArguments(EdgeCommandLine(Edge, Url, Profile));
  const std::vector<std::string> Expected = {Edge, "--app=" + Url, "--user-data-dir=" + Profile,
                                             "--no-first-run", "--no-default-browser-check"};
  EXPECT_EQ(Args, Expected);
}

}  // namespace
}  // namespace kestrill
