/*
 * Exercises the settings store against real files in temporary folders, comparing what typed reads
 * return with the bytes the file holds. Most tests go one of two ways: they write raw INI text and
 * read it back through the store, or write through the store and compare the file's text. Reads
 * and writes meet only in the file, so a test may change it behind an existing store. The later
 * tests check number parsing and formatting on their own, then the messages and refusals when
 * something other than a readable file sits at the settings path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>

#include "NotAFile.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "core/FileIO.h"

using namespace kestrill;
using kestrill::testing::kTwoGigabytes;
using kestrill::testing::MakeFifo;
using kestrill::testing::MakeLink;
using kestrill::testing::MakeSparseFile;
using kestrill::testing::MakeTempFolder;
using kestrill::testing::WithinDeadline;
using kestrill::testing::WriteTestFile;

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // Declaration order matters: members are initialised top to bottom, so Folder must exist before
  // Path is built from it, and Path before Config takes it.
  std::string Folder = MakeTempFolder();
  std::string Path = Folder + "/Kestrill.Ini";
  TConfig Config{Path};

  void SetFile(const std::string& AText) { WriteTestFile(Path, AText); }
  // The fallback text keeps an absent file distinguishable from an empty one in a failed
  // comparison.
  std::string FileText() { return ReadFileBytes(Path).value_or("<missing>"); }
};

}  // namespace

TEST_F(ConfigTest, MissingFileGivesEveryReadersDefaultAndCreatesNothing) {
  EXPECT_EQ(Config.Read(keys::GeminiModel, "gemini-3.1-pro-preview"), "gemini-3.1-pro-preview");
  EXPECT_EQ(Config.Read(keys::Mode, 1), 1);
  EXPECT_TRUE(Config.Read(keys::Sidebar, true));
  EXPECT_DOUBLE_EQ(Config.Read(keys::LeftLayoutWidth, 250.0), 250.0);
  // Reading must leave the disk alone: four defaults were handed out above and still no file
  // appeared.
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(ConfigTest, AbsentKeyGivesDefaultButPresentEmptyGivesEmpty) {
  // The spaces around "=" and after "abc" are deliberate: the read below expects them trimmed from
  // both key and value.
  SetFile("[Model]\nOpenAIModel=\nGeminiKey = abc \n");
  EXPECT_EQ(Config.Read(keys::OpenAIModel, "gpt-5-nano"), "");
  EXPECT_EQ(Config.Read(keys::ClaudeModel, "claude-sonnet-4-6"), "claude-sonnet-4-6");
  EXPECT_EQ(Config.Read(keys::GeminiKey, ""), "abc");
  // Another section's key of the same name does not count.
  EXPECT_EQ(Config.ReadString("Tools", "OpenAIModel", "d"), "d");
}

TEST_F(ConfigTest, IntegersAndBooleans) {
  SetFile(
      "[General]\nA=42\nB=0x1F\nC=$ff\nD=-7\nE=12abc\nF=\nG=99999999999\n"
      "[Tools]\nCommand=true\nUseDaishin=1\nX=0\nY=2\n");
  // Hex is accepted with either prefix: 0x1F is 16 + 15 = 31 and $ff is 255. Trailing letters, an
  // empty value, a number beyond 32 bits and an absent key all fall back to the default, 5.
  const std::pair<const char*, int> Ints[] = {{"A", 42}, {"B", 31}, {"C", 255}, {"D", -7},
                                              {"E", 5},  {"F", 5},  {"G", 5},   {"Nope", 5}};
  for (auto [Key, Expected] : Ints)
    EXPECT_EQ(Config.ReadInteger("General", Key, 5), Expected) << Key;
  // "true" is not an integer, so the reader's default wins.
  EXPECT_FALSE(Config.Read(keys::Command, false));
  // Same stored text as the read before, opposite default: the result follows the default, so the
  // text itself decides nothing.
  EXPECT_TRUE(Config.ReadBool("Tools", "Command", true));
  EXPECT_TRUE(Config.Read(keys::UseDaishin, false));
  EXPECT_FALSE(Config.ReadBool("Tools", "X", true));
  // Nonzero counts as true, not just 1.
  EXPECT_TRUE(Config.ReadBool("Tools", "Y", false));
}

TEST_F(ConfigTest, WritesLandInTheFileAtOnceInTheirEncodings) {
  // The order of these writes fixes the expected text: Selected creates [Model], Sidebar creates
  // [General] after it, and GeminiKey then goes back into [Model], ahead of the blank line between
  // the sections.
  Config.Write(keys::Selected, 3);
  Config.Write(keys::Sidebar, false);
  Config.Write(keys::LeftLayoutWidth, 250.0);
  Config.Write(keys::FontSize, 12.5);
  Config.Write(keys::GeminiKey, "키-123");
  EXPECT_EQ(FileText(),
            "[Model]\nSelected=3\nGeminiKey=키-123\n\n"
            "[General]\nSidebar=0\nLeftLayoutWidth=250\nFontSize=12.5\n");
  // A second store over the same file sees every value: nothing is cached.
  TConfig Other(Path);
  EXPECT_EQ(Other.Read(keys::Selected, 0), 3);
  EXPECT_FALSE(Other.Read(keys::Sidebar, true));
  EXPECT_DOUBLE_EQ(Other.Read(keys::FontSize, 0.0), 12.5);
  // Other has already read 3 for this key, so getting 1 shows that it went back to the file.
  Config.Write(keys::Selected, 1);
  EXPECT_EQ(Other.Read(keys::Selected, 0), 1);
}

TEST_F(ConfigTest, WriteKeepsTheRestOfTheFile) {
  // CRLF endings, the comment line and the unrelated section must survive both writes. The added
  // line takes CRLF too, and the matched key keeps the file's own lower-case spelling.
  SetFile("; keys by hand\r\n[general]\r\nfontsize=14\r\nMaxFileCount=5\r\n\r\n[Other]\r\nx=1\r\n");
  Config.Write(keys::FontSize, 16.0);  // matches "general"/"fontsize" whatever the case
  Config.Write(keys::Left, 90);        // appended to its section, before the blank line
  EXPECT_EQ(FileText(),
            "; keys by hand\r\n[general]\r\nfontsize=16\r\nMaxFileCount=5\r\nLeft=90\r\n\r\n"
            "[Other]\r\nx=1\r\n");
}

TEST_F(ConfigTest, FloatsParseStrictly) {
  SetFile("[General]\nA=14\nB=10.75\nC=abc\nD=\nE=1,5\n");
  EXPECT_DOUBLE_EQ(Config.ReadFloat("General", "A", 0), 14.0);
  EXPECT_DOUBLE_EQ(Config.ReadFloat("General", "B", 0), 10.75);
  // Text, an empty value, a decimal comma and an absent key each give the default; "1,5" must not
  // be read as 1.
  for (const char* Key : {"C", "D", "E", "Z"})
    EXPECT_DOUBLE_EQ(Config.ReadFloat("General", Key, 9), 9) << Key;
}

TEST_F(ConfigTest, StringReadsAreCappedAt2047Characters) {
  // Both values exceed the cap, one in single-byte and one in three-byte characters. B is 2100
  // characters or 6300 bytes, and is cut to 2047 characters or 6141 bytes, so the limit counts
  // characters and never splits one.
  SetFile("[Model]\nA=" + std::string(3000, 'k') + "\nB=" + [] {
    std::string S;
    for (int I = 0; I < 2100; ++I) S += "가";
    return S;
  }() + "\n");
  EXPECT_EQ(Config.ReadString("Model", "A", ""), std::string(2047, 'k'));
  std::string Korean = Config.ReadString("Model", "B", "");
  EXPECT_EQ(Korean.size(), 2047u * 3);  // 2047 characters of three bytes each
  // A value exactly at the limit comes back whole.
  std::string Exact(2047, 'x');
  Config.WriteString("Model", "C", Exact);
  EXPECT_EQ(Config.ReadString("Model", "C", ""), Exact);
}

TEST_F(ConfigTest, ValueWithLineBreaksCannotInjectKeys) {
  // The CR and LF are dropped on writing, so the would-be section and key stay part of one value
  // on a single line.
  Config.WriteString("Model", "GeminiKey", "abc\r\n[Tools]\nCommand=1");
  EXPECT_FALSE(Config.Read(keys::Command, false));
  EXPECT_EQ(Config.Read(keys::GeminiKey, ""), "abc[Tools]Command=1");
}

TEST_F(ConfigTest, FileIsOwnerOnlyAndReplacedWithoutLeftovers) {
  SKIP_WITHOUT_POSIX_FILES();
  Config.Write(keys::OpenAIKey, "sk-test");
  struct stat St {};
  ASSERT_EQ(stat(Path.c_str(), &St), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  Config.Write(keys::ClaudeKey, "x");
  std::size_t Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(Folder)) (void)E, ++Files;
  EXPECT_EQ(Files, 1u);  // no temporary file is left behind
}

TEST_F(ConfigTest, RefusedWriteRaisesUnableToWrite) {
  // An ordinary file stands where the path needs a folder, so nothing can be created beneath it.
  WriteTestFile(Folder + "/not-a-folder", "x");
  TConfig Bad(Folder + "/not-a-folder/Kestrill.Ini");
  try {
    Bad.Write(keys::Mode, 0);
    // Reached only if no exception came; without it a silently ignored write would pass.
    FAIL() << "the write should have been refused";
  } catch (const EIniFileException& E) {
    EXPECT_EQ(std::string(E.what()), "Unable to write to " + Folder + "/not-a-folder/Kestrill.Ini");
  }
  EXPECT_EQ(Bad.Read(keys::Mode, 1), 1);
}

TEST_F(ConfigTest, ConcurrentWritesLoseNothing) {
  // Four threads share one store and one file, each filling its own section with 20 keys. If two
  // updates of the file overlapped, one could overwrite the other's keys, so all 80 must be found
  // afterwards.
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([this, T] {
      for (int I = 0; I < 20; ++I)
        Config.WriteInteger("S" + std::to_string(T), "K" + std::to_string(I), I);
    });
  for (auto& Th : Threads) Th.join();
  // The default -1 is never written, so a lost key cannot pass for a stored value.
  for (int T = 0; T < 4; ++T)
    for (int I = 0; I < 20; ++I)
      EXPECT_EQ(Config.ReadInteger("S" + std::to_string(T), "K" + std::to_string(I), -1), I);
}

TEST(IniValues, IntegerAndFloatText) {
  int V = 0;
  // Eight hex digits fill all 32 bits and wrap to -1, whereas decimal 2147483648, one past the
  // largest int, is refused.
  EXPECT_TRUE(ParseIniInteger("$FFFFFFFF", V));
  EXPECT_EQ(V, -1);
  EXPECT_TRUE(ParseIniInteger("-2147483648", V));
  EXPECT_EQ(V, INT32_MIN);
  EXPECT_FALSE(ParseIniInteger("2147483648", V));
  EXPECT_FALSE(ParseIniInteger("0x", V));
  EXPECT_FALSE(ParseIniInteger("1.5", V));
  EXPECT_EQ(FormatIniFloat(250), "250");
  EXPECT_EQ(FormatIniFloat(0.1), "0.1");
  EXPECT_EQ(FormatIniFloat(-3.25), "-3.25");
}

TEST(SettingsProblem, SaysWhySettingsCannotBeRead) {
  std::string Dir = MakeTempFolder();
  EXPECT_EQ(SettingsProblem(Dir + "/Kestrill/Kestrill.Ini"), "");  // nothing written yet: fine
  // The file takes the name of the parent folder, so the same path that was fine a moment ago now
  // has a problem.
  WriteTestFile(Dir + "/Kestrill", "a file where the data folder belongs");
  EXPECT_EQ(SettingsProblem(Dir + "/Kestrill/Kestrill.Ini"),
            "데이터 폴더 자리에 같은 이름의 파일이 있어 설정과 채팅을 읽고 저장할 수 없습니다: " +
                Dir + "/Kestrill");
  std::filesystem::create_directories(Dir + "/Data/Kestrill.Ini");
  EXPECT_EQ(SettingsProblem(Dir + "/Data/Kestrill.Ini"),
            "설정 파일 자리에 폴더가 있어 설정을 읽을 수 없습니다: " + Dir + "/Data/Kestrill.Ini");
  WriteTestFile(Dir + "/Ok/Kestrill.Ini", "[Model]\r\n");
  EXPECT_EQ(SettingsProblem(Dir + "/Ok/Kestrill.Ini"), "");
}

TEST(SettingsProblem, AFifoDeviceOrGiantInTheFilesPlaceGivesDefaultsAndSaysWhy) {
  SKIP_WITHOUT_POSIX_FILES();
  const std::string Dir = MakeTempFolder();
  const std::string NoFile =
      "설정 파일이 일반 파일이 아니어서(파이프나 장치 등) 설정을 읽을 수 없습니다: ";
  // Make receives the full settings path and puts the odd object there; Problem is the message up
  // to the point where that path is appended.
  struct TCase {
    const char* Folder;
    std::function<void(const std::string&)> Make;
    std::string Problem;
  };
  const TCase Cases[] = {
      {"fifo", MakeFifo, NoFile},
      {"zero", [](const std::string& P) { MakeLink("/dev/zero", P); }, NoFile},
      {"urandom", [](const std::string& P) { MakeLink("/dev/urandom", P); }, NoFile},
      {"giant", [](const std::string& P) { MakeSparseFile(P, kTwoGigabytes); },
       "설정 파일이 너무 커서(2048 MB, 최대 4 MB) 설정을 읽을 수 없습니다: "},
  };
  for (const TCase& C : Cases) {
    const std::string Path = Dir + "/" + C.Folder + "/Kestrill.Ini";
    std::filesystem::create_directory(Dir + "/" + C.Folder);
    C.Make(Path);
    TConfig Config(Path);
    // Opening a FIFO for reading normally blocks until a writer comes, and the two devices never
    // reach an end, so a plain read could hang the whole test run.
    auto [Model, Mode, Problem] = WithinDeadline(
        [&] {
          return std::tuple(Config.Read(keys::GeminiModel, "gemini-default"),
                            Config.Read(keys::Mode, 1), SettingsProblem(Path));
        },
        {Path});
    EXPECT_EQ(Model, "gemini-default") << C.Folder;
    EXPECT_EQ(Mode, 1) << C.Folder;
    EXPECT_EQ(Problem, C.Problem + Path);
  }
  // Writing would lose whatever the file holds, or take a FIFO's place: it is refused. (Links to
  // devices are not written to here: a test must never risk replacing /dev/zero.)
  for (const char* Folder : {"fifo", "giant"}) {
    const std::string Path = Dir + "/" + Folder + "/Kestrill.Ini";
    TConfig Config(Path);
    EXPECT_THROW(WithinDeadline([&] { Config.Write(keys::GeminiKey, "key"); }, {Path}),
                 EIniFileException)
        << Folder;
  }
  // The refused writes must also have left things in place: the FIFO is still a FIFO and the large
  // file has kept its size.
  EXPECT_TRUE(std::filesystem::is_fifo(Dir + "/fifo/Kestrill.Ini"));
  EXPECT_EQ(std::filesystem::file_size(Dir + "/giant/Kestrill.Ini"), kTwoGigabytes);
}
