/*
 * Checks that UTF-8 text and std::filesystem paths convert into each other without loss, whatever
 * characters they hold. A table drives the splitting checks, and a second test compares with u8
 * literals. The last one takes names through a real temporary folder: from text to path, to disk,
 * and back through the directory listing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestEnv.h"
#include "core/FileIO.h"
#include "core/PathText.h"
#include "core/Paths.h"

using namespace kestrill;
using kestrill::testing::MakeTempFolder;

namespace {

// Text is a whole path, the rest what its parts must be as UTF-8. Extension keeps its dot and its
// case and is only the last one: "보고서.tar.gz" gives ".gz".
struct TPathCase {
  const char* Text;
  const char* FileName;
  const char* Extension;
  const char* Parent;
};

// The last separator of each is "/", which both systems split on, so the parts are the same on
// Linux and Windows.
const TPathCase kPathCases[] = {
    {"/home/사용자/문서/Kestrill/삼성전자 분석.json", "삼성전자 분석.json", ".json",
     "/home/사용자/문서/Kestrill"},
    {"/tmp/📈 주가 🚀.md", "📈 주가 🚀.md", ".md", "/tmp"},
    {"/tmp/my chats/ new  file .txt", " new  file .txt", ".txt", "/tmp/my chats"},
    {"C:\\Users\\김철수/Documents/Kestrill/20240101 대화.json", "20240101 대화.json", ".json",
     "C:\\Users\\김철수/Documents/Kestrill"},
    {"자료/보고서.tar.gz", "보고서.tar.gz", ".gz", "자료"},
    {"plain/ascii.JSON", "ascii.JSON", ".JSON", "plain"},
};

}  // namespace

TEST(PathText, RoundTripsAndSplitsUtf8Paths) {
  for (const TPathCase& C : kPathCases) {
    SCOPED_TRACE(C.Text);
    const std::filesystem::path Path = PathFromUtf8(C.Text);
    EXPECT_EQ(Utf8FromPath(Path), C.Text);
    EXPECT_EQ(Utf8FromPath(Path.filename()), C.FileName);
    EXPECT_EQ(Utf8FromPath(Path.extension()), C.Extension);
    EXPECT_EQ(Utf8FromPath(Path.parent_path()), C.Parent);
  }
}

// What the system's narrow encoding would do to the text never enters: the path holds the same
// characters as one built from a UTF-8 literal, on every system.
TEST(PathText, AgreesWithPathsBuiltFromUtf8Literals) {
  EXPECT_EQ(PathFromUtf8("삼성전자 분석.json"), std::filesystem::path(u8"삼성전자 분석.json"));
  EXPECT_EQ(PathFromUtf8("📈"), std::filesystem::path(u8"📈"));
  const std::filesystem::path Joined = std::filesystem::path(u8"한글 폴더") / u8"파일.md";
  EXPECT_EQ(Utf8FromPath(Joined.parent_path()), "한글 폴더");
  EXPECT_EQ(Utf8FromPath(Joined.filename()), "파일.md");
  EXPECT_EQ(Utf8FromPath(std::filesystem::path()), "");
  EXPECT_TRUE(PathFromUtf8("").empty());
}

TEST(PathText, FilesWithKoreanAndEmojiNamesAreFoundByTheirNames) {
  const std::string Dir = MakeTempFolder();
  const std::set<std::string> Names = {"삼성전자 분석.json", "📈 주가.md", "대화 2024.txt"};
  for (const std::string& Name : Names)
    WriteFileAtomic(JoinPath(Dir, Name), "내용: " + Name);

  // A set, because directory_iterator lists in no fixed order. Comparing it whole also catches an
  // extra file left behind by the writing.
  std::set<std::string> Found;
  for (const auto& Entry : std::filesystem::directory_iterator(PathFromUtf8(Dir))) {
    const std::string Name = Utf8FromPath(Entry.path().filename());
    Found.insert(Name);
    EXPECT_EQ(ReadFileBytes(JoinPath(Dir, Name)), "내용: " + Name);
  }
  EXPECT_EQ(Found, Names);

  for (const std::string& Name : Names) {
    EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(JoinPath(Dir, Name)))) << Name;
    // Both sides count bytes, not characters: "내용: " alone is 8 bytes, three for each Korean
    // letter.
    EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(JoinPath(Dir, Name))),
              std::string("내용: " + Name).size());
  }
  std::filesystem::remove_all(PathFromUtf8(Dir));
}
