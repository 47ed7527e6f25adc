// The trash and the pins through the controller: a delete moves the chat aside for 30 days, the
// undo and the trash's restore bring it back where it was, emptying asks once; a chat deleted by
// one process while another has it open is never lost. Also a seeded random run of deletes,
// restores, undos, pins, renames and opens with the catalogue checked after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "FakeShell.h"
#include "RecordingView.h"
#include "TestEnv.h"
#include "core/FileIO.h"
#include "core/PathText.h"
#include "engine/ChatController.h"
#include "storage/AnswerInfo.h"
#include "storage/Catalogue.h"
#include "storage/ChatJson.h"
#include "storage/ChatPins.h"
#include "storage/ChatSearch.h"
#include "storage/ChatTrash.h"
#include "storage/HistoryFile.h"

using namespace kestrill;
using namespace kestrill::testing;
namespace fs = std::filesystem;

namespace {

// Nine in the morning of the given day, with ASec spilling into minutes: 90 gives 09:01:30. The
// hour takes no carry, so 3600 is 09:00:00 again.
std::tm Day(int AYear, int AMonth, int ADay, int ASec = 0) {
  std::tm T{};
  T.tm_year = AYear - 1900;
  T.tm_mon = AMonth - 1;
  T.tm_mday = ADay;
  T.tm_hour = 9;
  T.tm_sec = ASec % 60;
  T.tm_min = ASec / 60 % 60;
  return T;
}

// The sidebar with what a grouping list hears besides the items.
class TTrashControls : public TFakeControls {
 public:
  // Keyed by file, so the latest call for a file wins. An entry stays after its chat has left the
  // sidebar, so look up files known to be listed.
  void SetHistoryItemInfo(const std::string& AFileName, const std::string& AModified,
                          bool APinned) override {
    Info[AFileName] = {AModified, APinned};
  }
  void ShowTrash(const std::vector<TTrashEntry>& AEntries) override { Trash = AEntries; }
  void ChatTrashed(const std::string& AFileName, const std::string&) override {
    Trashed.push_back(AFileName);
  }
  // Info and Trash hold the state last shown, while Trashed grows with each call and so also tells
  // how often a delete was announced.
  std::map<std::string, std::pair<std::string, bool>> Info;
  std::vector<TTrashEntry> Trash;
  std::vector<std::string> Trashed;
};

// Runs a real controller over a fresh data folder, with fakes for the window, the queue and the
// dialogs. Members are initialised in the order they stand: Data and Config are built from Home,
// and Controller comes after the objects handed to it, so it is destroyed before them.
class ChatTrashTest : public ::testing::Test {
 protected:
  std::string Home = UseFreshDataFolder();
  std::string Data = Home + "/Documents/Kestrill";
  TConfig Config{Home + "/Kestrill.Ini"};
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TTrashControls Controls;
  std::unique_ptr<TChatController> Controller;
  // The controller's clock reads both members at every call, so a test moves to another day by
  // setting Today.
  std::tm Today = Day(2026, 12, 10);
  int Second = 0;

  void SetUp() override { setenv("TMPDIR", Home.c_str(), 1); }
  void TearDown() override {
    // The controller goes first, while TMPDIR still names the test's folder.
    Controller.reset();
    unsetenv("TMPDIR");
  }
  // Stands for a restart of the program: the old controller is gone before the new one starts, and
  // what the checks read from Controls comes from the new run alone. Files and Second carry over.
  void NewController() {
    Controller.reset();
    Controls = TTrashControls();
    Controller = std::make_unique<TChatController>(Config, View, Queue, Dialogs, Controls);
    // Set before FormCreate, so that the start-up already runs on the test's day. Every reading
    // moves on by one second, which keeps stamps taken one after the other apart: reading 59 gives
    // 09:00:59, reading 60 gives 09:01:00. The minute is worked out before Second goes up, so both
    // fields belong to the same reading.
    Controller->Files().SetClock([this] {
      std::tm T = Today;
      T.tm_sec = Second % 60;
      T.tm_min = Second++ / 60 % 60;
      return T;
    });
    Controller->FormCreate();
    Controller->ChatWebBrowserDidFinishLoad();
    Controller->FormShow();
  }
  std::string File(const std::string& AName) { return Data + "/" + AName; }
  // A chat whose one question is AText (which names it in the checks).
  void WriteChat(const std::string& AName, const std::string& AText) {
    // The file alone is written. To have it listed under a title and time, a test also calls
    // WriteCatalogue, and does so before NewController.
    TChatHistory H{CreateChatMessage(kRoleUser, AText), CreateChatMessage(kRoleModel, "답")};
    WriteFileAtomic(File(AName), FormatHistoryFile(H));
  }
  void WriteCatalogue(const std::vector<TChatFile>& AEntries) {
    TCatalogueData D;
    D.Entries = AEntries;
    WriteFileAtomic(File(kChatFileListName), FormatCatalogue(D));
  }
  // A missing or unreadable catalogue gives the same empty list as one without entries, so tests
  // expect a definite number of entries.
  std::vector<TChatFile> CatalogueOnDisk() {
    TJsonFileRead R = ReadChatJsonFile(File(kChatFileListName));
    return R.Status == TJsonFileStatus::Ok ? ReadCatalogueDocument(R.Value).Entries
                                           : std::vector<TChatFile>{};
  }
  // Tells chats apart by content, whatever name their file has at the moment. Anything that is not
  // a readable, non-empty array gives "", which matches no chat written here.
  std::string FirstText(const std::string& APath) {
    TJsonFileRead R = ReadChatJsonFile(APath);
    if (R.Status != TJsonFileStatus::Ok || !R.Value.is_array() || R.Value.empty()) return "";
    return R.Value[0].value("text", "");
  }
  void Delete(const std::string& AFile, const std::string& ATitle) {
    // Set before the click, since a question would be answered within the call. A test that wants
    // a "no" afterwards has to set it after Delete.
    Dialogs.NextAnswer = true;
    Controller->MenuItemDeleteClick(AFile, ATitle);
  }
};

TEST_F(ChatTrashTest, ADeleteMovesTheChatAsideAndTheUndoBringsItBackWhereItWas) {
  WriteChat("a.json", "질문 A");
  // The companion file of the answer's details. Its content does not matter here, just that it
  // goes into the trash and comes back together with its chat.
  WriteFileAtomic(AnswerInfoPath(File("a.json")), "{}");
  WriteChat("b.json", "질문 B");
  WriteCatalogue(
      {{File("a.json"), "A", "20261209080000"}, {File("b.json"), "B", "20261201080000"}});
  NewController();
  EXPECT_TRUE(Controls.Trash.empty());  // an older data folder: no trash, nothing in it
  EXPECT_EQ(Controls.Info[File("a.json")].first, "20261209080000");

  Delete(File("a.json"), "A");
  EXPECT_FALSE(fs::exists(PathFromUtf8(File("a.json"))));
  EXPECT_FALSE(fs::exists(PathFromUtf8(AnswerInfoPath(File("a.json")))));
  ASSERT_EQ(Controls.Trash.size(), 1u);
  EXPECT_EQ(Controls.Trashed, std::vector<std::string>{File("a.json")});
  // Stored is the name inside the trash folder; Chat.FileName remains the path the chat came from,
  // and that path is what a restore is asked for.
  const std::string Stored = TrashFolderOf(Data) + "/" + Controls.Trash[0].Stored;
  EXPECT_EQ(FirstText(Stored), "질문 A");
  EXPECT_TRUE(fs::exists(PathFromUtf8(AnswerInfoPath(Stored))));
  EXPECT_EQ(Controls.ItemFiles(), std::vector<std::string>{File("b.json")});
  ASSERT_EQ(CatalogueOnDisk().size(), 1u);
  // Not searched while in the trash.
  TChatSearch Search;
  // Both chats hold this word, so a second hit would mean that the trash had been searched too.
  EXPECT_TRUE(Search.Search(Data, "질문").size() == 1u);

  // The undo: the same file, title and time as before, so it stands where it stood.
  Controller->RestoreChatClick(File("a.json"));
  EXPECT_EQ(FirstText(File("a.json")), "질문 A");
  EXPECT_TRUE(fs::exists(PathFromUtf8(AnswerInfoPath(File("a.json")))));
  EXPECT_TRUE(Controls.Trash.empty());
  auto OnDisk = CatalogueOnDisk();
  ASSERT_EQ(OnDisk.size(), 2u);
  // The time must be the one from before the delete. A restore that stamped the current time would
  // move the chat to another place in the list.
  EXPECT_TRUE(std::any_of(OnDisk.begin(), OnDisk.end(), [&](const TChatFile& E) {
    return E.FileName == File("a.json") && E.Title == "A" && E.LastModified == "20261209080000";
  }));
  EXPECT_EQ(Controls.Info[File("a.json")].first, "20261209080000");
  // The catalogue's layout is the one every version reads: no member was added.
  EXPECT_EQ(ReadChatJsonFile(File(kChatFileListName)).Value[0].size(), 3u);
}

TEST_F(ChatTrashTest, EmptyingAsksOnceAndOnlyWhatWaitedThirtyDaysGoesByItself) {
  for (const char* N : {"a", "b", "c"}) WriteChat(std::string(N) + ".json", N);
  // The times are no dates at all: a and b differ in the day they were deleted, and that day
  // decides which of them goes.
  WriteCatalogue(
      {{File("a.json"), "A", "1"}, {File("b.json"), "B", "2"}, {File("c.json"), "C", "3"}});
  Today = Day(2026, 11, 9);
  NewController();
  Delete(File("a.json"), "A");  // 31 days before Dec 10
  Today = Day(2026, 11, 10);
  NewController();
  Delete(File("b.json"), "B");  // 30 days before
  ASSERT_EQ(Controls.Trash.size(), 2u);

  Today = Day(2026, 12, 10);
  NewController();
  // From November 9 to December 10 is 31 days, from November 10 it is 30. The chat with exactly 30
  // days behind it is still kept; one day more and it is gone.
  ASSERT_EQ(Controls.Trash.size(), 1u);
  EXPECT_EQ(Controls.Trash[0].Chat.FileName, File("b.json"));
  EXPECT_EQ(fs::directory_iterator(PathFromUtf8(TrashFolderOf(Data))) == fs::directory_iterator(),
            false);

  Delete(File("c.json"), "C");
  // Counted here so that questions from earlier steps do not matter. The two clicks below then add
  // one question each, the refused one included.
  const std::size_t Asked = Dialogs.Questions.size();
  Dialogs.NextAnswer = false;
  Controller->EmptyTrashClick();
  EXPECT_EQ(Controls.Trash.size(), 2u);
  Dialogs.NextAnswer = true;
  Controller->EmptyTrashClick();
  EXPECT_EQ(Dialogs.Questions.size(), Asked + 2);
  EXPECT_EQ(Dialogs.Questions.back(),
            "휴지통의 채팅 2개를 완전히 삭제하시겠습니까?\r\n되돌릴 수 없습니다.");
  EXPECT_TRUE(Controls.Trash.empty());
  EXPECT_TRUE(ReadTrash(Data).empty());
  // The chat files themselves must be gone, not just their entries; the list file may stay.
  for (const auto& E : fs::directory_iterator(PathFromUtf8(TrashFolderOf(Data))))
    EXPECT_EQ(E.path().filename().string(), kTrashListName);
}

TEST_F(ChatTrashTest, ATrashListThatCannotBeReadIsNeverWrittenOverAndTheChatStays) {
  WriteChat("a.json", "A");
  WriteCatalogue({{File("a.json"), "A", "1"}});
  fs::create_directories(PathFromUtf8(TrashFolderOf(Data)));
  // Written before the controller starts, so the start-up meets the broken list as well as the
  // delete.
  WriteFileAtomic(TrashFolderOf(Data) + "/" + kTrashListName, "[{ not json");
  NewController();
  Delete(File("a.json"), "A");
  // Stops the test if there was no alarm, as back() on an empty list is undefined.
  ASSERT_FALSE(Dialogs.Alarms.empty());
  EXPECT_NE(Dialogs.Alarms.back().find("휴지통 목록을 읽을 수 없어"), std::string::npos);
  EXPECT_TRUE(fs::exists(PathFromUtf8(File("a.json"))));
  EXPECT_EQ(CatalogueOnDisk().size(), 1u);
  EXPECT_EQ(Controls.ItemFiles(), std::vector<std::string>{File("a.json")});
  // Compared byte for byte: a new list written here would drop whatever entries the old one held.
  // The chat must therefore still be in its place and listed, as a delete that cannot be recorded
  // must not move it.
  EXPECT_EQ(ReadFileBytes(TrashFolderOf(Data) + "/" + kTrashListName).value_or(""), "[{ not json");
}

TEST_F(ChatTrashTest, AChatDeletedWhileAnotherProcessHasItOpenIsNeverLost) {
  WriteChat("a.json", "처음 질문");
  WriteCatalogue({{File("a.json"), "A", "1"}});
  // The other process: its own catalogue view, the chat open and changed since.
  TChatFiles Other(Data, [] { return Day(2026, 12, 10, 30); });
  Other.LoadChatFileList();
  Other.FileName = File("a.json");
  Other.Selected = Other.EntryOf(File("a.json"));
  // Taken with the read and noted before the delete below, so this side still believes in the file
  // as it was when opened.
  std::optional<TFileVersion> Version;
  ReadChatFileText(File("a.json"), &Version);
  Other.NoteOpened(File("a.json"), Version);
  Other.State = cfsModified;

  NewController();
  Delete(File("a.json"), "A");
  ASSERT_EQ(ReadTrash(Data).size(), 1u);

  TChatHistory Continued{CreateChatMessage(kRoleUser, "처음 질문"),
                         CreateChatMessage(kRoleModel, "다른 창의 답")};
  ASSERT_TRUE(Other.SaveChat(Continued).Ok());
  // Both versions are kept: the deleted one in the trash, the continued one on the list.
  EXPECT_EQ(FirstText(TrashFolderOf(Data) + "/" + ReadTrash(Data)[0].Stored), "처음 질문");
  auto OnDisk = CatalogueOnDisk();
  ASSERT_EQ(OnDisk.size(), 1u);
  // Both versions begin with the same question, so FirstText cannot tell them apart. The second
  // message can: the continued chat has the other window's answer.
  TJsonFileRead Saved = ReadChatJsonFile(OnDisk[0].FileName);
  ASSERT_EQ(Saved.Value.size(), 2u);
  EXPECT_EQ(Saved.Value[1].value("text", ""), "다른 창의 답");

  // Restored now, the trashed one takes a free name beside it: neither replaces the other.
  Controller->RestoreChatClick(File("a.json"));
  OnDisk = CatalogueOnDisk();
  ASSERT_EQ(OnDisk.size(), 2u);
  std::set<std::string> Names;
  for (const TChatFile& E : OnDisk) Names.insert(E.FileName);
  EXPECT_EQ(Names, (std::set<std::string>{File("a.json"), File("a-2.json")}));
  EXPECT_EQ(ReadChatJsonFile(File("a-2.json")).Value.size(), 2u);
  EXPECT_EQ(FirstText(File("a-2.json")), "처음 질문");
}

// Whole dates are compared, not hours: 23:59:59 of the same day gives 0, and midnight of the day
// before gives 1 although it is 33 hours back. From January 29 to March 1 is 2 + 28 + 1 = 31. A
// stamp that is too short, has letters in its date or names month 13 gives -1, which keeps it
// apart from 0 for today.
TEST_F(ChatTrashTest, DaysSinceCountsCalendarDays) {
  const std::tm Now = Day(2027, 3, 1);
  struct TCase {
    std::string Stamp;
    int Days;
  } Cases[] = {
      {"20270301235959", 0},  {"20270228000000", 1}, {"20270129120000", 31},
      {"20261231", 60},       {"2027", -1},          {"2027ab01000000", -1},
      {"20271301000000", -1}, {"20270302000000", 0},  // a clock set back counts as today
  };
  for (const TCase& C : Cases) EXPECT_EQ(DaysSince(C.Stamp, Now), C.Days) << C.Stamp;
}

// Random steps over six chats; after each: every chat is in exactly one of the list and the
// trash, with its own text; the sidebar shows the list; pins and the trash as the files say.
TEST_F(ChatTrashTest, ASeededRandomRunKeepsEveryChatInExactlyOnePlace) {
  const int kChats = 6;
  std::vector<TChatFile> Entries;
  for (int I = 0; I < kChats; ++I) {
    const std::string Name = "2026120" + std::to_string(I) + "080000.json";
    // The text is the chat's identity for the whole run, since a title can be changed and a
    // restore may choose another file name.
    WriteChat(Name, "chat-" + std::to_string(I));
    Entries.push_back(
        {File(Name), "T" + std::to_string(I), "2026120" + std::to_string(I) + "080000"});
  }
  WriteCatalogue(Entries);
  // Fixed seeds let a failing run be repeated. The folder is not reset between them, so each later
  // seed starts from the list, trash and pins the one before left behind.
  for (unsigned Seed : {1u, 7u, 42u}) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    NewController();
    // Kept over a restart, and not cleared by a restore, so the undo is also tried in a new
    // controller and on a chat that is already back.
    std::string LastDeleted;
    for (int Step = 0; Step < 120; ++Step) {
      const auto Listed = Controls.ItemFiles();
      const auto Trash = ReadTrash(Data);
      auto Pick = [&](const std::vector<std::string>& AFrom) {
        // AFrom must not be empty, or size() - 1 would wrap round to a huge index. The branches
        // below check that first.
        return AFrom[std::uniform_int_distribution<std::size_t>(0, AFrom.size() - 1)(Random)];
      };
      // A step whose condition does not hold does nothing, but the checks still run after it.
      const int Op = std::uniform_int_distribution<int>(0, 6)(Random);
      std::string What;
      if (Op == 0 && !Listed.empty()) {
        const std::string F = Pick(Listed);
        What = "delete " + F;
        Delete(F, "t");
        LastDeleted = F;
      } else if (Op == 1 && !Trash.empty()) {
        const std::string F = Trash[Random() % Trash.size()].Chat.FileName;
        What = "restore " + F;
        Controller->RestoreChatClick(F);
      } else if (Op == 2 && !LastDeleted.empty()) {
        What = "undo " + LastDeleted;
        Controller->RestoreChatClick(LastDeleted);  // a second undo finds nothing: an alarm
      } else if (Op == 3 && !Listed.empty()) {
        const std::string F = Pick(Listed);
        What = "pin " + F;
        Controller->PinChatClick(F, Random() % 2 == 0);
      } else if (Op == 4 && !Listed.empty()) {
        const std::string F = Pick(Listed);
        What = "rename " + F;
        Dialogs.NextEdit = "이름 " + std::to_string(Step);
        Controller->MenuItemEditClick(F, "t");
      } else if (Op == 5 && !Listed.empty()) {
        const std::string F = Pick(Listed);
        What = "open " + F;
        // The row is selected before the change is reported, the order in which a click on the
        // list would do it.
        Controls.SelectHistoryItem(F);
        Controller->ListBoxHistoryChange(F, "t");
      } else if (Op == 6) {
        What = "restart";
        NewController();
      }
      SCOPED_TRACE("step " + std::to_string(Step) + ": " + What);
      std::map<std::string, int> Seen;
      std::set<std::string> OnList;
      for (const TChatFile& E : CatalogueOnDisk()) {
        // An unreadable file counts under "", a key that belongs to no chat, and so fails the
        // checks below instead of being passed over.
        ++Seen[FirstText(E.FileName)];
        OnList.insert(E.FileName);
      }
      for (const TTrashEntry& T : ReadTrash(Data)) {
        ++Seen[FirstText(TrashFolderOf(Data) + "/" + T.Stored)];
        EXPECT_EQ(OnList.count(T.Chat.FileName), 0u) << "listed and in the trash";
      }
      for (int I = 0; I < kChats; ++I)
        ASSERT_EQ(Seen["chat-" + std::to_string(I)], 1) << "chat-" << I;
      // Looking up a missing chat above gives 0 and stops there, so a wrong size here means a text
      // that belongs to none of the six.
      ASSERT_EQ(Seen.size(), static_cast<std::size_t>(kChats));
      const auto Items = Controls.ItemFiles();
      ASSERT_EQ(std::set<std::string>(Items.begin(), Items.end()), OnList);
      // The sets alone would hide a chat shown twice in the sidebar.
      ASSERT_EQ(Items.size(), OnList.size());
      ASSERT_EQ(Controls.Trash.size(), ReadTrash(Data).size());
      for (const std::string& F : Items)
        ASSERT_EQ(Controls.Info[F].second, Controller->Files().IsPinned(F)) << F;
    }
  }
}

}  // namespace
