// A chat continued in two places at once: a save never overwrites a chat file that another
// process rewrote since this one read or wrote it; the chat goes to a copy beside it instead.
// Two TChatFiles on one data folder stand for the two processes (the lock excludes them alike).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "TestEnv.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Paths.h"
#include "engine/ChatFiles.h"
#include "engine/OrderedWriter.h"
#include "storage/ChatJson.h"
#include "storage/FileVersion.h"
#include "storage/HistoryFile.h"

namespace kestrill {
namespace {

namespace fs = std::filesystem;
using testing::MakeTempFolder;

TEST(FileVersion, OnlyARewriteOfAKnownVersionHoldsTheSaveBack) {
  const TFileVersion Read = VersionOfBytes("[{\"text\":\"a\"}]");
  const TFileVersion Other = VersionOfBytes("[{\"text\":\"b\"}]");  // same size, other bytes
  const TFileVersion None{};                                        // no file
  struct TCase {
    const char* What;
    std::optional<TFileVersion> Base, Now;
    bool Changed;
  };
  for (const TCase& C : {
           TCase{"as read", Read, Read, false},
           TCase{"other bytes of the same size", Read, Other, true},
           TCase{"gone since", Read, None, false},
           TCase{"made since it was found missing", None, Read, true},
           TCase{"still missing", None, None, false},
           TCase{"cannot be read now", Read, std::nullopt, false},
           TCase{"never read", std::nullopt, Other, false},
       }) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(ChangedSince(C.Base, C.Now), C.Changed);
  }
  EXPECT_EQ(Read.Size, Other.Size);
  EXPECT_NE(Read, Other);
  EXPECT_NE(VersionOfBytes("12345678a"), VersionOfBytes("12345678b"));  // past the first word
}

TEST(FileVersion, AFileReadsAsTheVersionOfItsBytes) {
  const std::string Dir = MakeTempFolder(), Path = JoinPath(Dir, "c.json");
  EXPECT_EQ(ReadFileVersion(Path), TFileVersion{});
  testing::WriteTestFile(Path, "[]");
  EXPECT_EQ(ReadFileVersion(Path), VersionOfBytes("[]"));
  std::optional<TFileVersion> Loaded;
  ReadChatJsonFile(Path, &Loaded);
  EXPECT_EQ(Loaded, VersionOfBytes("[]"));
  fs::create_directory(JoinPath(Dir, "d.json"));
  EXPECT_EQ(ReadFileVersion(JoinPath(Dir, "d.json")), std::nullopt);
}

std::tm Noon() {
  std::tm T{};
  T.tm_year = 2026 - 1900;
  T.tm_mon = 4;
  T.tm_mday = 2;
  T.tm_hour = 12;
  return T;
}

TChatHistory With(TChatHistory AHistory, const std::string& AText) {
  AHistory.push_back(CreateChatMessage(kRoleUser, AText));
  return AHistory;
}

std::vector<std::string> TextsIn(const std::string& APath) {
  TJsonFileRead Read = ReadChatJsonFile(APath);
  if (Read.Status != TJsonFileStatus::Ok) return {"<unreadable>"};
  std::vector<std::string> Out;
  for (const TChatMessage& M : ReadHistoryDocument(Read.Value).Messages) Out.push_back(M.Text);
  return Out;
}

std::vector<TChatFile> Listed(const std::string& ADir) {
  TJsonFileRead Read = ReadChatJsonFile(JoinPath(ADir, kChatFileListName));
  return Read.Status == TJsonFileStatus::Ok ? ReadCatalogueDocument(Read.Value).Entries
                                            : std::vector<TChatFile>{};
}

// A process that opens AFile as the window and kestrill-cli do: the list, then the file.
TChatHistory Open(TChatFiles& AFiles, const std::string& AFile) {
  EXPECT_EQ(AFiles.LoadChatFileList(), "");
  std::optional<TFileVersion> Version;
  TJsonFileRead Read = ReadChatJsonFile(AFile, &Version);
  AFiles.NoteOpened(AFile, Version);
  AFiles.FileName = AFile;
  AFiles.State = cfsModified;
  AFiles.Selected = AFiles.EntryOf(AFile);
  return Read.Status == TJsonFileStatus::Ok ? ReadHistoryDocument(Read.Value).Messages
                                            : TChatHistory{};
}

// One saved a chat and goes on in it; meanwhile the other process does something to its file.
struct TTwoWriters {
  std::string Dir = MakeTempFolder();
  TChatFiles One{Dir, Noon}, Two{Dir, Noon};
  TChatHistory Start;
  std::string File;

  TTwoWriters() {
    TSaveResult First = One.SaveChat({CreateChatMessage(kRoleUser, "원래 질문")});
    EXPECT_TRUE(First.Ok()) << First.Error;
    File = First.Entry.FileName;
    One.FileName = File;
    One.Selected = First.Entry;
    One.State = cfsModified;
    Start = Open(Two, File);
  }
  void TwoContinues() {
    TSaveResult R = Two.SaveChat(With(Start, "둘째의 질문"));
    ASSERT_TRUE(R.Ok()) << R.Error;
    ASSERT_FALSE(R.Copied);
  }
};

TEST(ChatFileVersion, AChatRewrittenElsewhereIsSavedAsACopyAndNothingElseIsHeldBack) {
  struct TCase {
    const char* What;
    std::function<void(TTwoWriters&)> Meanwhile;
    bool Copied;
    std::vector<std::string> Original;  // what the chat's own file holds after One's save
  };
  const std::vector<TCase> Cases = {
      {"untouched", [](TTwoWriters&) {}, false, {"원래 질문", "첫째의 질문"}},
      {"continued", [](TTwoWriters& W) { W.TwoContinues(); }, true, {"원래 질문", "둘째의 질문"}},
      // Saved again as it was (its time changed, its bytes did not): nothing of theirs to keep.
      {"written again unchanged",
       [](TTwoWriters& W) { WriteFileAtomic(W.File, *ReadFileBytes(W.File)); },
       false,
       {"원래 질문", "첫째의 질문"}},
      // Deleted there: the chat goes on here, in its file and its entry, as before.
      {"deleted",
       [](TTwoWriters& W) {
         fs::remove(W.File);
         W.Two.RemoveEntry(W.Two.GetChatFileIndex(W.File));
         ASSERT_EQ(W.Two.SaveChatFileList(), "");
       },
       false,
       {"원래 질문", "첫째의 질문"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TTwoWriters W;
    const TChatHistory Mine = With(W.Start, "첫째의 질문");
    C.Meanwhile(W);
    TSaveResult R = W.One.SaveChat(Mine);
    ASSERT_TRUE(R.Ok()) << R.Error;
    EXPECT_EQ(R.Copied, C.Copied);
    EXPECT_EQ(TextsIn(W.File), C.Original);
    std::vector<TChatFile> Want{{W.File, "원래 질문", FormatTimeStamp(Noon())}};
    if (C.Copied) {
      EXPECT_TRUE(R.AddedEntry);
      EXPECT_NE(R.Entry.FileName, W.File);
      EXPECT_EQ(fs::path(R.Entry.FileName).parent_path(), fs::path(W.File).parent_path());
      EXPECT_EQ(R.Entry.Title, "원래 질문 (사본)");
      EXPECT_EQ(TextsIn(R.Entry.FileName), (std::vector<std::string>{"원래 질문", "첫째의 질문"}));
      EXPECT_EQ(W.One.FileName, R.Entry.FileName);  // the chat goes on in the copy
      EXPECT_EQ(W.One.Selected, R.Entry);
      Want.push_back(R.Entry);
    } else {
      EXPECT_EQ(W.One.FileName, W.File);
    }
    EXPECT_EQ(Listed(W.Dir), Want);
    // The next save writes where the chat now is, and makes no second copy.
    TSaveResult Next = W.One.SaveChat(With(Mine, "셋째"));
    ASSERT_TRUE(Next.Ok()) << Next.Error;
    EXPECT_FALSE(Next.Copied);
    EXPECT_EQ(TextsIn(W.One.FileName).size(), 3u);
    EXPECT_EQ(Listed(W.Dir).size(), Want.size());
  }
}

TEST(ChatFileVersion, ARenameHereKeepsTheOthersTurnAndNamesTheCopy) {
  TTwoWriters W;
  W.TwoContinues();
  W.One.ReplaceEntry(W.One.GetChatFileIndex(W.File), {W.File, "새 제목", "20260502120001"});
  W.One.Selected.Title = "새 제목";
  ASSERT_EQ(W.One.SaveChatFileList(), "");
  TSaveResult R = W.One.SaveChat(With(W.Start, "첫째의 질문"));
  ASSERT_TRUE(R.Ok()) << R.Error;
  EXPECT_TRUE(R.Copied);
  EXPECT_EQ(R.Entry.Title, "새 제목 (사본)");
  EXPECT_EQ(TextsIn(W.File), (std::vector<std::string>{"원래 질문", "둘째의 질문"}));
}

TEST(ChatFileVersion, AnEmptiedChatNeverReplacesAChangedFile) {
  TTwoWriters W;
  W.TwoContinues();
  const std::vector<TChatFile> Before = Listed(W.Dir);
  TSaveResult R = W.One.SaveChat({}, /*AWriteEmpty=*/true);
  EXPECT_FALSE(R.Ok());
  EXPECT_NE(R.Error.find("비운 대화로 덮어쓰지 않았습니다"), std::string::npos) << R.Error;
  EXPECT_EQ(TextsIn(W.File), (std::vector<std::string>{"원래 질문", "둘째의 질문"}));
  EXPECT_EQ(Listed(W.Dir), Before);
  // Said next here, it goes to a copy.
  R = W.One.SaveChat({CreateChatMessage(kRoleUser, "다시")});
  EXPECT_TRUE(R.Copied);
  EXPECT_EQ(TextsIn(W.File), (std::vector<std::string>{"원래 질문", "둘째의 질문"}));
}

// The window saves after each turn on its writer thread: two saves posted before the writer
// finds the file changed make one copy, which holds the later of them.
TEST(ChatFileVersion, SavesQueuedBehindTheOneThatCopiedFollowItToTheCopy) {
  TTwoWriters W;
  auto Writer = std::make_shared<TOrderedWriter>();
  int Finished = 0;
  W.One.WriteInBackground(Writer, [&Finished] { ++Finished; });
  std::promise<void> Go;
  Writer->Post([Wait = Go.get_future().share()] { Wait.wait(); });
  const TChatHistory First = With(W.Start, "첫째의 질문"), Second = With(First, "첫째의 둘째 질문");
  EXPECT_TRUE(W.One.SaveChat(First, false, /*ABackground=*/true).Ok());
  EXPECT_TRUE(W.One.SaveChat(Second, false, /*ABackground=*/true).Ok());
  W.TwoContinues();
  Go.set_value();
  W.One.SettleWrites();
  EXPECT_EQ(Finished, 2);
  EXPECT_TRUE(W.One.TakeWriteErrors().empty());
  const std::vector<TChatFile> Copies = W.One.TakeCopies();
  ASSERT_EQ(Copies.size(), 1u);
  EXPECT_EQ(Copies[0].Title, "원래 질문 (사본)");
  EXPECT_EQ(W.One.FileName, Copies[0].FileName);
  EXPECT_EQ(W.One.WriterPathOf()(W.File), Copies[0].FileName);
  EXPECT_EQ(TextsIn(Copies[0].FileName),
            (std::vector<std::string>{"원래 질문", "첫째의 질문", "첫째의 둘째 질문"}));
  EXPECT_EQ(TextsIn(W.File), (std::vector<std::string>{"원래 질문", "둘째의 질문"}));
  std::vector<std::string> Names;
  for (const TChatFile& E : Listed(W.Dir)) Names.push_back(E.FileName);
  EXPECT_EQ(Names, (std::vector<std::string>{W.File, Copies[0].FileName}));
  EXPECT_TRUE(W.One.TakeCopies().empty());
}

TEST(ChatFileVersion, ACopysTitleKeepsItsMarkWithinTheCatalogueCut) {
  EXPECT_EQ(CopyTitle("삼성전자 주가"), "삼성전자 주가 (사본)");
  const std::string Long(100, 'a');
  EXPECT_EQ(CopyTitle(Long), std::string(75, 'a') + " (사본)");
  EXPECT_EQ(CopiedText("t (사본)"),
            "다른 창이나 터미널에서 이 대화가 바뀌어 사본으로 저장했습니다: t (사본)");
}

}  // namespace
}  // namespace kestrill
