#include "engine/ChatFiles.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Memory.h"
#include "core/PathText.h"
#include "core/Paths.h"
#include "core/TextEncoding.h"
#include "engine/OrderedWriter.h"
#include "storage/HistoryFile.h"

namespace kestrill {
namespace {

bool Exists(const std::string& APath) {
  std::error_code Ec;
  return std::filesystem::exists(PathFromUtf8(APath), Ec);
}

// Moves a file we could not read out of the way ("name.broken-yyyymmddhhnnss"), so nothing we
// write replaces what it held. Returns the new path, or "" when it could not be moved.
std::string MoveAside(const std::string& APath, const std::string& AStamp) {
  std::string Target = APath + ".broken-" + AStamp;
  for (int N = 2; Exists(Target); ++N)
    Target = APath + ".broken-" + AStamp + "-" + std::to_string(N);
  std::error_code Ec;
  std::filesystem::rename(PathFromUtf8(APath), PathFromUtf8(Target), Ec);
  return Ec ? std::string() : Target;
}

// The catalogue as read; a document that is not an array counts as unreadable.
TJsonFileRead ReadCatalogueFile(const std::string& APath) {
  TJsonFileRead Read = ReadChatJsonFile(APath);
  if (Read.Status == TJsonFileStatus::Ok && !Read.Value.is_array()) {
    Read.Status = TJsonFileStatus::Broken;
    Read.Error = "최상위가 배열이 아닙니다.";
  }
  return Read;
}

// Writes the catalogue at APath under the data folder's lock (taken here unless AHeld): what
// the file holds now with AChanges applied; a file gone gets AWhole; one that cannot be read is
// moved aside first. The Korean error text, empty on success. Touches nothing but the disk, so
// it can run on the writer thread with copies of the list.
std::string WriteCatalogue(const std::string& APath, const std::string& ALockPath,
                           const std::vector<TCatalogueChange>& AChanges,
                           const TCatalogueData& AWhole, const std::string& AStamp,
                           bool AHeld = false) {
  auto Failed = [&APath](const std::string& AReason) {
    std::string Text = SaveFailedText(APath, AReason);
    return Text.replace(0, std::string_view("채팅 파일을").size(), "채팅 목록 파일을");
  };
  try {
    std::optional<TFileLock> Lock;
    if (!AHeld) Lock.emplace(ALockPath);
    TJsonFileRead Read = ReadCatalogueFile(APath);
    if (Read.Status == TJsonFileStatus::Ok) {
      TCatalogueData OnDisk = ReadCatalogueDocument(Read.Value);
      ApplyCatalogueChanges(OnDisk, AChanges);
      WriteFileAtomic(APath, FormatCatalogue(OnDisk), TFileAccess::Private);
    } else {
      // Gone (the user deleted it): the whole list, or the entries loaded from it would go
      // too. Unreadable: kept aside, as when it is loaded.
      if (Read.Status == TJsonFileStatus::Broken && MoveAside(APath, AStamp).empty())
        return Failed("읽을 수 없는 원래 파일을 보관하지 못해 덮어쓰지 않았습니다.");
      WriteFileAtomic(APath, FormatCatalogue(AWhole), TFileAccess::Private);
    }
  } catch (const EFileWriteError& E) {
    return Failed(E.what());
  }
  return "";
}

// The first name in AFolder from AStamp with suffix ANumber on ("-2", ...; 1 is none) that is
// neither a file nor ATaken; ANumber is left at its suffix.
std::string FreeNameIn(const std::string& AFolder, const std::string& AStamp, int& ANumber,
                       const std::function<bool(const std::string&)>& ATaken) {
  for (;; ++ANumber) {
    std::string Path =
        JoinPath(AFolder, ANumber == 1 ? AStamp + ".json"
                                       : AStamp + "-" + std::to_string(ANumber) + ".json");
    if (!Exists(Path) && !ATaken(Path)) return Path;
  }
}

// Creates a new chat file holding AText in AFolder, named after AStamp; APath gets the name
// taken (or last tried). The Korean error text, empty on success.
std::string CreateChatFile(const std::string& AFolder, const std::string& AStamp,
                           const std::string& AText,
                           const std::function<bool(const std::string&)>& ATaken,
                           std::string& APath) {
  // A free name can be taken by another process (a second window, kestrill-cli) before we
  // create it; then the next one is tried. The bound only stops a folder gone mad.
  int Number = 1;
  for (int Tries = 0; Tries < 1000; ++Tries, ++Number) {
    APath = FreeNameIn(AFolder, AStamp, Number, ATaken);
    try {
      if (WriteFileAtomicNew(APath, AText, TFileAccess::Private)) return "";
    } catch (const EFileWriteError& E) {
      return SaveFailedText(APath, E.what());
    }
  }
  return SaveFailedText(APath, "비어 있는 파일 이름을 찾지 못했습니다.");
}

}  // namespace

TCatalogueRead ReadCatalogue(const std::string& APath) {
  TJsonFileRead File = ReadCatalogueFile(APath);
  TCatalogueRead R{APath, File.Status, std::move(File.Error), {}};
  if (R.Status == TJsonFileStatus::Ok) {
    R.Data = ReadCatalogueDocument(File.Value);
    SortNewestFirst(R.Data.Entries);
  }
  return R;
}

std::future<TCatalogueRead> ReadChatFileListAhead(const std::string& ADataFolder) {
  return std::async(std::launch::async, [Path = JoinPath(ADataFolder, kChatFileListName)] {
    TCatalogueRead R = ReadCatalogue(Path);
    // The parsed document is gone again, but the pages it took stay with this thread's arena
    // for the life of the program unless handed back. Only a long list's are worth it: the trim
    // walks every arena while the UI thread is busiest, building the window.
    constexpr std::size_t kListWorthTrimming = 2000;  // ~0.5 MB of file, a few MB parsed
    if (R.Data.Entries.size() >= kListWorthTrimming) ReturnFreedMemory();
    return R;
  });
}

std::string SaveFailedText(const std::string& APath, const std::string& AReason) {
  std::string_view Reason = AReason;
  // Write errors start with the path, which the message already names.
  if (Reason.substr(0, APath.size() + 2) == APath + ": ") Reason.remove_prefix(APath.size() + 2);
  return "채팅 파일을 저장하지 못했습니다.\r\n[" + APath + "]\r\n" + std::string(Reason);
}

std::string CopiedText(const std::string& ATitle) {
  return "다른 창이나 터미널에서 이 대화가 바뀌어 사본으로 저장했습니다: " + ATitle;
}

std::string CopyTitle(const std::string& ATitle) {
  // The catalogue keeps 80 UTF-16 units of a title; the mark takes 5 of them.
  constexpr std::string_view kMark = " (사본)";
  return std::string(Utf16Prefix(ATitle, 80 - 5)) + std::string(kMark);
}

TChatFiles::TChatFiles(std::string ADataFolder, TClock AClock)
    : FDataFolder(std::move(ADataFolder)), FClock(std::move(AClock)) {}

TChatFiles::~TChatFiles() {
  if (FWriter) FWriter->Flush();
}

void TChatFiles::WriteInBackground(std::shared_ptr<TOrderedWriter> AWriter,
                                   std::function<void()> AFinished) {
  SettleWrites();
  FWriter = std::move(AWriter);
  FWriteFinished = std::move(AFinished);
}

void TChatFiles::SettleWrites() {
  if (!FWriter) return;
  FWriter->Flush();
  ApplyFinishedSaves();
}

std::vector<std::string> TChatFiles::TakeWriteErrors() {
  ApplyFinishedSaves();
  return std::exchange(FWriteErrors, {});
}

void TChatFiles::RunBackgroundSave(TBackgroundSave& S) {
  // The check, the write and the catalogue in one hold of the lock: no other process writes
  // the chat between our look at it and our write.
  std::optional<TFileLock> Lock;
  try {
    Lock.emplace(S.LockPath);
  } catch (const EFileWriteError& E) {
    S.Error = SaveFailedText(S.Path, E.what());
    return;
  }
  TOpenVersion& V = *S.Open;
  std::optional<TFileVersion> Base;
  std::string Target = S.FileName;
  {
    std::lock_guard Guard(V.Mutex);
    if (!V.CopiedFrom.empty() && V.CopiedFrom == S.FileName) {
      // Posted before the chat moved to its copy: it goes on in the copy.
      Target = V.FileName;
      S.Path = Target;
      S.MoveAsideFirst = false;  // the copy is ours and readable; the original stays as it is
      TChatFile Entry = V.Copy;
      Entry.LastModified = S.Stamp;
      std::erase_if(S.Changes, [&](const TCatalogueChange& C) { return C.FileName == S.FileName; });
      S.Changes.push_back({Target, Entry});
    }
    if (V.FileName == Target) Base = V.Version;
  }
  S.Target = Target;
  const TFileVersion Mine = VersionOfBytes(S.Text);
  if (ChangedSince(Base, ReadFileVersion(S.Path))) {
    std::string CopyPath;
    const auto Listed = [&S](const std::string& APath) {
      return std::any_of(S.Whole.Entries.begin(), S.Whole.Entries.end(),
                         [&APath](const TChatFile& E) { return E.FileName == APath; });
    };
    S.Error = CreateChatFile(S.DataFolder, S.Stamp, S.Text, Listed, CopyPath);
    if (!S.Error.empty()) return;
    S.Copy = {CopyPath, S.CopyTitle, S.Stamp};
    // The other process's entry of the chat is its own now; ours is the copy's.
    std::erase_if(S.Changes, [&](const TCatalogueChange& C) { return C.FileName == Target; });
    S.Changes.push_back({CopyPath, S.Copy});
    S.Whole.Entries.push_back(S.Copy);
    std::lock_guard Guard(V.Mutex);
    V.FileName = CopyPath;
    V.Version = Mine;
    V.CopiedFrom = S.FileName;
    V.Copy = S.Copy;
  } else {
    if (S.MoveAsideFirst && Exists(S.Path) && MoveAside(S.Path, S.Stamp).empty()) {
      S.Error =
          SaveFailedText(S.Path, "읽을 수 없던 원래 파일을 보관하지 못해 덮어쓰지 않았습니다.");
      return;
    }
    try {
      WriteFileAtomic(S.Path, S.Text, TFileAccess::Private);
    } catch (const EFileWriteError& E) {
      S.Error = SaveFailedText(S.Path, E.what());
      return;
    }
    std::lock_guard Guard(V.Mutex);
    if (V.FileName != Target) V.CopiedFrom.clear();
    V.FileName = Target;
    V.Version = Mine;
  }
  S.FileWritten = true;
  S.Text = std::string();  // the chat's text is not needed any more; the outcome may wait
  S.Error =
      WriteCatalogue(S.CataloguePath, S.LockPath, S.Changes, S.Whole, S.Stamp, /*AHeld=*/true);
  S.CatalogueWritten = S.Error.empty();
}

void TChatFiles::ApplyFinishedSaves() {
  std::deque<TBackgroundSave> Done;
  {
    std::lock_guard Lock(FFinished->Mutex);
    Done.swap(FFinished->Done);
  }
  for (TBackgroundSave& S : Done) {
    if (!S.Copy.FileName.empty()) {
      // Listed here as it was written there; a failed catalogue write records it again below.
      FCatalogue.Entries.push_back(S.Copy);
      if (FileName == S.FileName || FileName == S.Target) {
        FileName = S.Copy.FileName;
        Selected = S.Copy;
      }
      FCopies.push_back(S.Copy);
    }
    if (S.Error.empty()) continue;
    if (S.MoveAsideFirst && !S.FileWritten && FUnreadableFile.empty())
      FUnreadableFile = S.FileName;  // the unreadable original may still be there
    if (!S.CatalogueWritten) {
      // Recorded again, under whatever changed since (that is newer).
      std::vector<TCatalogueChange> Again;
      for (TCatalogueChange& C : S.Changes)
        if (std::none_of(FChanges.begin(), FChanges.end(),
                         [&C](const TCatalogueChange& N) { return N.FileName == C.FileName; }))
          Again.push_back(std::move(C));
      FChanges.insert(FChanges.begin(), std::make_move_iterator(Again.begin()),
                      std::make_move_iterator(Again.end()));
    }
    if ((S.FileName == FileName || (!S.Target.empty() && S.Target == FileName) ||
         (!S.Copy.FileName.empty() && S.Copy.FileName == FileName)) &&
        State == cfsOpen)
      State = cfsModified;
    FWriteErrors.push_back(S.Error);
  }
}

std::vector<TChatFile> TChatFiles::TakeCopies() {
  ApplyFinishedSaves();
  return std::exchange(FCopies, {});
}

void TChatFiles::NoteOpened(const std::string& AFileName, std::optional<TFileVersion> AVersion) {
  std::lock_guard Guard(FOpen->Mutex);
  FOpen->FileName = AFileName;
  FOpen->Version = AVersion;
  FOpen->CopiedFrom.clear();
}

void TChatFiles::NoteWritten(const std::string& AFileName, const std::string& AText) {
  NoteOpened(AFileName, VersionOfBytes(AText));
}

std::optional<TFileVersion> TChatFiles::BaseOf(const std::string& AFileName) const {
  std::lock_guard Guard(FOpen->Mutex);
  if (FOpen->FileName != AFileName) return std::nullopt;
  return FOpen->Version;
}

std::function<std::string(const std::string&)> TChatFiles::WriterPathOf() const {
  return [Open = FOpen, Folder = FDataFolder](const std::string& AFileName) {
    std::string Name = AFileName;
    {
      std::lock_guard Guard(Open->Mutex);
      if (!Open->CopiedFrom.empty() && Open->CopiedFrom == AFileName) Name = Open->FileName;
    }
    if (Name.empty() || PathFromUtf8(Name).is_absolute()) return Name;
    return JoinPath(Folder, Name);
  };
}

std::string TChatFiles::Resolve(const std::string& AFileName) const {
  if (AFileName.empty() || PathFromUtf8(AFileName).is_absolute()) return AFileName;
  return JoinPath(FDataFolder, AFileName);
}

bool TChatFiles::InDataFolder(const std::string& AFileName) const {
  if (AFileName.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code Ec1, Ec2;
  const fs::path Folder = fs::weakly_canonical(PathFromUtf8(Resolve(AFileName)).parent_path(), Ec1);
  const fs::path Data = fs::weakly_canonical(PathFromUtf8(FDataFolder), Ec2);
  return !Ec1 && !Ec2 && Folder == Data;
}

std::string TChatFiles::CatalogueFilePath() const {
  return JoinPath(FDataFolder, kChatFileListName);
}

std::tm TChatFiles::Now() const { return FClock ? FClock() : LocalNow(); }

std::string TChatFiles::TimeStampNow() const { return FormatTimeStamp(Now()); }

int TChatFiles::GetChatFileIndex(const std::string& AFileName) const {
  const auto& L = FCatalogue.Entries;
  for (std::size_t I = 0; I < L.size(); ++I)
    if (L[I].FileName == AFileName) return static_cast<int>(I);
  return -1;
}

TChatFile TChatFiles::EntryOf(const std::string& AFileName) const {
  int I = GetChatFileIndex(AFileName);
  if (I >= 0) return FCatalogue.Entries[static_cast<std::size_t>(I)];
  return TChatFile{AFileName, FileNameOfPath(AFileName), ""};
}

std::string TChatFiles::LoadChatFileList() {
  SettleWrites();
  const std::string Path = CatalogueFilePath();
  TCatalogueRead Read = FListAhead.valid() ? FListAhead.get() : TCatalogueRead{};
  // Another folder's list would be merged into this one's at the next save.
  if (Read.Path != Path) Read = ReadCatalogue(Path);
  if (Read.Status == TJsonFileStatus::Missing) return "";
  std::optional<TFileLock> Lock;
  if (Read.Status == TJsonFileStatus::Broken) {
    // Only what is still broken under the lock is moved aside: another process may have
    // replaced it with a good one meanwhile. Without the lock it is moved all the same.
    try {
      Lock.emplace(LockPath());
    } catch (const EFileWriteError&) {
    }
    Read = ReadCatalogue(Path);
    if (Read.Status == TJsonFileStatus::Missing) return "";
  }
  if (Read.Status == TJsonFileStatus::Broken) {
    std::string Kept = MoveAside(Path, TimeStampNow());
    std::string Text = "채팅 목록 파일을 읽을 수 없습니다.\r\n[" + Path + "]\r\n" + Read.Error;
    if (!Kept.empty()) Text += "\r\n원래 파일은 [" + Kept + "] 로 보관했습니다.";
    return Text;
  }
  FCatalogue = std::move(Read.Data);
  FLoadedCount = FCatalogue.Entries.size();
  FChanges.clear();
  return "";
}

std::vector<TChatFile> TChatFiles::LoadedEntriesToShow(int AMax) const {
  std::vector<TChatFile> Out;
  const std::size_t Max = static_cast<std::size_t>(std::max(AMax, 1));
  for (std::size_t I = 0; I < FLoadedCount && I < FCatalogue.Entries.size() && Out.size() < Max;
       ++I)
    if (IsListable(FCatalogue.Entries[I])) Out.push_back(FCatalogue.Entries[I]);
  return Out;
}

std::string TChatFiles::TrashChat(const std::string& AFileName) {
  SettleWrites();  // a write still on its way would bring the file back
  try {
    TFileLock Lock(LockPath());
    const TChatFile Entry = EntryOf(AFileName);
    if (std::string Error = MoveToTrash(FDataFolder, Resolve(AFileName), Entry, TimeStampNow());
        !Error.empty())
      return Error;
    for (int I; (I = GetChatFileIndex(AFileName)) >= 0;) RemoveEntry(I);
    std::string Error =
        WriteCatalogue(CatalogueFilePath(), LockPath(), FChanges, FCatalogue, TimeStampNow(), true);
    if (Error.empty()) FChanges.clear();
    return Error;
  } catch (const EFileWriteError& E) {
    return SaveFailedText(Resolve(AFileName), E.what());
  }
}

std::string TChatFiles::RestoreChat(const std::string& AFileName, TChatFile& AEntry) {
  SettleWrites();
  try {
    TFileLock Lock(LockPath());
    // Only chats of the data folder go to the trash; a list entry naming anything else still
    // comes back inside it.
    const std::string Old = InDataFolder(AFileName)
                                ? Resolve(AFileName)
                                : JoinPath(FDataFolder, FileNameOfPath(AFileName));
    if (std::string Error = RestoreFromTrash(FDataFolder, AFileName, Old, AEntry); !Error.empty())
      return Error;
    if (!InDataFolder(AFileName) && AEntry.FileName == AFileName) AEntry.FileName = Old;
    AddEntry(AEntry);
    std::string Error =
        WriteCatalogue(CatalogueFilePath(), LockPath(), FChanges, FCatalogue, TimeStampNow(), true);
    if (Error.empty()) FChanges.clear();
    return Error;
  } catch (const EFileWriteError& E) {
    return SaveFailedText(Resolve(AFileName), E.what());
  }
}

std::vector<std::string> TChatFiles::Pins() const { return ReadChatPins(FDataFolder); }

bool TChatFiles::IsPinned(const std::string& AFileName) const {
  const std::vector<std::string> P = Pins();
  return std::find(P.begin(), P.end(), AFileName) != P.end();
}

std::string TChatFiles::SetPinned(const std::string& AFileName, bool APinned) {
  try {
    TFileLock Lock(LockPath());
    return SetChatPinned(FDataFolder, AFileName, APinned);
  } catch (const EFileWriteError& E) {
    return E.what();
  }
}

std::string TChatFiles::PurgeTrash(bool AAll) {
  if (!std::filesystem::exists(PathFromUtf8(TrashFolderOf(FDataFolder))))
    return "";  // no trash yet
  try {
    TFileLock Lock(LockPath());
    return kestrill::PurgeTrash(FDataFolder, Now(), AAll);
  } catch (const EFileWriteError& E) {
    return E.what();
  }
}

std::string TChatFiles::LockPath() const { return CatalogueFilePath() + ".lock"; }

std::string TChatFiles::SaveChatFileList() {
  SettleWrites();
  std::string Error =
      WriteCatalogue(CatalogueFilePath(), LockPath(), FChanges, FCatalogue, TimeStampNow());
  if (Error.empty()) FChanges.clear();  // on failure they stay recorded for the next write
  return Error;
}

std::string TChatFiles::FreeName(const std::string& AStamp, int& ANumber) const {
  return FreeNameIn(FDataFolder, AStamp, ANumber,
                    [this](const std::string& APath) { return GetChatFileIndex(APath) >= 0; });
}

std::string TChatFiles::GetHistoryFilePath() const {
  if (State != cfsNew) return FileName;
  // Two chats saved within one second would otherwise share a name.
  int Number = 1;
  return FreeName(TimeStampNow(), Number);
}

std::string TChatFiles::WriteHistory(const std::string& AFileName, const std::string& AText) {
  if (AFileName.empty()) return SaveFailedText(AFileName, "파일 이름이 없습니다.");
  const std::string APath = Resolve(AFileName);
  if (AFileName == FUnreadableFile && Exists(APath)) {
    if (MoveAside(APath, TimeStampNow()).empty())
      return SaveFailedText(APath, "읽을 수 없던 원래 파일을 보관하지 못해 덮어쓰지 않았습니다.");
  }
  try {
    WriteFileAtomic(APath, AText, TFileAccess::Private);
  } catch (const EFileWriteError& E) {
    return SaveFailedText(APath, E.what());
  }
  if (AFileName == FUnreadableFile) FUnreadableFile.clear();
  NoteWritten(AFileName, AText);
  return "";
}

std::string TChatFiles::WriteNewHistory(const std::string& AStamp, const std::string& AText,
                                        std::string& APath) {
  std::string Error = CreateChatFile(
      FDataFolder, AStamp, AText,
      [this](const std::string& AName) { return GetChatFileIndex(AName) >= 0; }, APath);
  if (Error.empty()) NoteWritten(APath, AText);
  return Error;
}

TSaveResult TChatFiles::SaveChat(const TChatHistory& AHistory, bool AWriteEmpty, bool ABackground) {
  const bool Later = ABackground && FWriter;
  if (Later)
    ApplyFinishedSaves();
  else
    SettleWrites();
  TSaveResult R;
  if (State == cfsOpen) return R;
  if (AHistory.empty() && (State == cfsNew || !AWriteEmpty)) return R;
  // A file outside the data folder (a catalogue entry pointing elsewhere) is never written:
  // the chat's changes become a new chat in the data folder and the file stays as it was.
  const bool Elsewhere = State != cfsNew && !FileName.empty() && !MayWrite(FileName);
  if (Elsewhere && AHistory.empty()) return R;
  if (State == cfsNew || Elsewhere) return SaveAsNew(AHistory, Elsewhere);
  if (Later && !FileName.empty()) return SaveLater(AHistory);
  return Rewrite(AHistory);
}

TSaveResult TChatFiles::SaveAsNew(const TChatHistory& AHistory, bool AElsewhere) {
  TSaveResult R;
  std::string Path;
  R.Error = WriteNewHistory(TimeStampNow(), FormatHistoryFile(AHistory), Path);
  if (!R.Ok()) return R;
  R.Entry.FileName = Path;
  R.Entry.LastModified = TimeStampNow();
  R.Entry.Title = AElsewhere && !Selected.Title.empty() ? Selected.Title
                  : AHistory.empty()                    ? ""
                                                        : TitleFromText(AHistory.front().Text);
  AddEntry(R.Entry);
  R.AddedEntry = true;
  if (AElsewhere) {
    R.Notice =
        "데이터 폴더 밖의 파일에는 쓰지 않으므로, 이 채팅은 새 채팅으로 저장했습니다. "
        "원래 파일은 그대로 있습니다.\r\n[" +
        FileName + "]";
    FileName = Path;
    Selected = R.Entry;
  }
  R.Error = SaveChatFileList();
  return R;
}

std::string TChatFiles::CopyTitleOf(const TChatHistory& AHistory) const {
  if (!Selected.Title.empty()) return CopyTitle(Selected.Title);
  if (int I = GetChatFileIndex(FileName); I >= 0)
    return CopyTitle(FCatalogue.Entries[static_cast<std::size_t>(I)].Title);
  return CopyTitle(AHistory.empty() ? FileNameOfPath(FileName)
                                    : TitleFromText(AHistory.front().Text));
}

TSaveResult TChatFiles::Rewrite(const TChatHistory& AHistory) {
  TSaveResult R;
  const std::string Text = FormatHistoryFile(AHistory);
  // The check, the write and the catalogue in one hold of the lock: no other process writes
  // the chat between our look at it and our write.
  std::optional<TFileLock> Lock;
  try {
    if (!FileName.empty()) Lock.emplace(LockPath());
  } catch (const EFileWriteError& E) {
    R.Error = SaveFailedText(Resolve(FileName), E.what());
    return R;
  }
  if (!FileName.empty() && ChangedSince(BaseOf(FileName), ReadFileVersion(Resolve(FileName)))) {
    // Emptied here, continued there: there is nothing of ours to keep, and theirs stays. The
    // chat stays modified, so that what is said next here is saved as a copy.
    if (AHistory.empty()) {
      R.Error = SaveFailedText(Resolve(FileName),
                               "다른 창이나 터미널에서 이 대화가 바뀌어, 비운 대화로 덮어쓰지 "
                               "않았습니다.");
      return R;
    }
    const std::string Title = CopyTitleOf(AHistory);
    std::string Path;
    R.Error = WriteNewHistory(TimeStampNow(), Text, Path);
    if (!R.Ok()) return R;
    R.Entry = {Path, Title, TimeStampNow()};
    AddEntry(R.Entry);
    R.AddedEntry = true;
    R.Copied = true;
    FileName = Path;
    Selected = R.Entry;
  } else {
    R.Error = WriteHistory(FileName, Text);
    if (!R.Ok()) return R;
    RecordRewrite(FileName, TimeStampNow(), AHistory, R);
  }
  R.Error = WriteCatalogue(CatalogueFilePath(), LockPath(), FChanges, FCatalogue, TimeStampNow(),
                           /*AHeld=*/Lock.has_value());
  if (R.Error.empty()) FChanges.clear();  // on failure they stay recorded for the next write
  return R;
}

void TChatFiles::RecordRewrite(const std::string& APath, const std::string& AStamp,
                               const TChatHistory& AHistory, TSaveResult& R) {
  Selected.FileName = APath;
  Selected.LastModified = AStamp;
  if (Selected.Title.empty()) Selected.Title = EntryOf(APath).Title;
  int Index = GetChatFileIndex(APath);
  if (Index >= 0) {
    ReplaceEntry(Index, Selected);  // the entry keeps its title
  } else {
    // A chat whose entry is gone (or that was opened from elsewhere) is listed again, under
    // its first message like any chat saved for the first time.
    if (!AHistory.empty()) Selected.Title = TitleFromText(AHistory.front().Text);
    AddEntry(Selected);
    R.AddedEntry = true;
  }
  R.Entry = Selected;
}

TSaveResult TChatFiles::SaveLater(const TChatHistory& AHistory) {
  TSaveResult R;
  TBackgroundSave S;
  S.FileName = FileName;
  S.Path = Resolve(FileName);
  S.Stamp = TimeStampNow();
  S.DataFolder = FDataFolder;
  S.CopyTitle = CopyTitleOf(AHistory);
  S.Open = FOpen;
  // The document is made here, from the conversation as it is now; only the disk work waits.
  S.Text = FormatHistoryFile(AHistory);
  S.MoveAsideFirst = FileName == FUnreadableFile;
  if (S.MoveAsideFirst) FUnreadableFile.clear();  // the writer moves it aside before writing
  RecordRewrite(FileName, S.Stamp, AHistory, R);
  S.CataloguePath = CatalogueFilePath();
  S.LockPath = LockPath();
  S.Changes = std::exchange(FChanges, {});
  S.Whole = FCatalogue;
  FWriter->Post([Save = std::move(S), Finished = FFinished, Told = FWriteFinished]() mutable {
    RunBackgroundSave(Save);
    {
      std::lock_guard Lock(Finished->Mutex);
      Finished->Done.push_back(std::move(Save));
    }
    if (Told) Told();
  });
  return R;
}

void TChatFiles::Record(const std::string& AFileName, std::optional<TChatFile> AEntry) {
  for (TCatalogueChange& C : FChanges)
    if (C.FileName == AFileName) {
      C.Entry = std::move(AEntry);
      return;
    }
  FChanges.push_back({AFileName, std::move(AEntry)});
}

void TChatFiles::RecordGone(const std::string& AFileName) {
  const int Other = GetChatFileIndex(AFileName);
  Record(AFileName, Other >= 0 ? std::optional(FCatalogue.Entries[static_cast<std::size_t>(Other)])
                               : std::nullopt);
}

void TChatFiles::AddEntry(const TChatFile& AEntry) {
  FCatalogue.Entries.push_back(AEntry);
  Record(AEntry.FileName, AEntry);
}

void TChatFiles::RemoveEntry(int AIndex) {
  auto& L = FCatalogue.Entries;
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= L.size()) return;
  const std::string Name = L[static_cast<std::size_t>(AIndex)].FileName;
  L.erase(L.begin() + AIndex);
  if (static_cast<std::size_t>(AIndex) < FLoadedCount) --FLoadedCount;
  RecordGone(Name);
}

void TChatFiles::ReplaceEntry(int AIndex, const TChatFile& AEntry) {
  auto& L = FCatalogue.Entries;
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= L.size()) return;
  const std::string Old = L[static_cast<std::size_t>(AIndex)].FileName;
  L[static_cast<std::size_t>(AIndex)] = AEntry;
  if (Old != AEntry.FileName) RecordGone(Old);
  Record(AEntry.FileName, AEntry);
}

}  // namespace kestrill
