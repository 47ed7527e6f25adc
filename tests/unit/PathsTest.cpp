/*
 * Pins down how the data, settings and temporary folders follow from the environment and the home
 * folder, and how paths are joined. The paths are worked out again at each call, so a test changes
 * a variable or a file and looks at the next result. The variables are process-wide, which is why
 * the tests reset them at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestEnv.h"
#include "core/Config.h"
#include "core/Paths.h"

using namespace kestrill;
using kestrill::testing::MakeTempFolder;
using kestrill::testing::UseFreshHome;
using kestrill::testing::WriteTestFile;

#ifndef _WIN32  // the XDG folders are the Linux desktop's
TEST(Paths, DataFolderFollowsXdgDocumentsThenUserDirsThenHome) {
  std::string Home = UseFreshHome();
  EXPECT_EQ(GetDataPath(), Home + "/Documents/Kestrill");
  EXPECT_EQ(SettingsFilePath(), Home + "/Documents/Kestrill/Kestrill.Ini");

  WriteTestFile(Home + "/.config/user-dirs.dirs",
                "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/문서\"\n");
  EXPECT_EQ(GetDataPath(), Home + "/문서/Kestrill");

  // The user-dirs.dirs file is still there, so this shows that the variable wins over it.
  setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
  EXPECT_EQ(GetDataPath(), "/srv/docs/Kestrill");
  UseFreshHome();
}
#endif

TEST(Paths, CheckAndCreateDirectoryMakesMissingParentsAndSwallowsFailures) {
  std::string Home = UseFreshHome();
  CheckAndCreateDirectory("Kestrill");
  EXPECT_TRUE(std::filesystem::is_directory(Home + "/Documents/Kestrill"));
  CheckAndCreateDirectory("Kestrill");  // already there: nothing happens

  // A regular file stands where the documents folder should be, so no folder can be made below it.
  WriteTestFile(Home + "/blocked", "x");
  setenv("XDG_DOCUMENTS_DIR", (Home + "/blocked").c_str(), 1);
  EXPECT_NO_THROW(CheckAndCreateDirectory("Kestrill"));
  UseFreshHome();
}

TEST(Paths, TempFolderAndJoin) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string Saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
#ifdef _WIN32  // %TMP% (set with TMPDIR by the tests), in forward slashes, without the last one
  setenv("TMPDIR", "C:\\kestrill-tmp\\", 1);
  EXPECT_EQ(GetTempFolder(), "C:/kestrill-tmp");
#else
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempFolder(), "/tmp");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempFolder(), "/var/tmp");
#endif
  if (Saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", Saved.c_str(), 1);
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "Kestrill"), "Kestrill");
}
