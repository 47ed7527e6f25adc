/*
 * Moves a chat and its side file between the data folder and the trash folder, and keeps a JSON
 * list there of what was moved. MoveToTrash, RestoreFromTrash and PurgeTrash read the whole list
 * first and stop before touching a file when it cannot be read. They then move or delete files and
 * write the whole list back. When that write fails after a move, the move is undone, so list and
 * folder stay in step. No state is held between calls: the list on disk is the only record.
 */
#include "storage/ChatTrash.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/FileIO.h"
#include "core/PathText.h"
#include "core/Paths.h"
#include "storage/AnswerInfo.h"
#include "storage/ChatJson.h"

namespace kestrill {
namespace {

std::string ListPath(const std::string& ADataFolder) {
  return JoinPath(TrashFolderOf(ADataFolder), kTrashListName);
}

// Does not throw: a path the system cannot answer for counts as absent.
bool PathExists(const std::string& APath) {
  std::error_code Ec;
  return std::filesystem::exists(PathFromUtf8(APath), Ec);
}

// The list as the file holds it; false when it is there but cannot be read, so that nobody
// writes over what it held.
bool ReadList(const std::string& ADataFolder, std::vector<TTrashEntry>& AOut) {
  TJsonFileRead Read = ReadChatJsonFile(ListPath(ADataFolder));
  // No list yet is an empty trash, so the first delete can start one.
  if (Read.Status == TJsonFileStatus::Missing) return true;
  if (Read.Status != TJsonFileStatus::Ok || !Read.Value.is_array()) return false;
  for (const TJson& E : Read.Value) {
    TTrashEntry T;
    // Stored must be a bare file name because restore and purge join it to the trash folder and
    // then move or delete that path; an empty one would name the folder itself. An element that
    // fails here is passed over and the rest still load.
    if (E.is_object() && ReadStringMember(E, "filename", T.Chat.FileName) &&
        ReadStringMember(E, "title", T.Chat.Title) &&
        ReadStringMember(E, "lastModified", T.Chat.LastModified) &&
        ReadStringMember(E, "stored", T.Stored) && ReadStringMember(E, "deleted", T.Deleted) &&
        !T.Stored.empty() && T.Stored == FileNameOfPath(T.Stored))
      AOut.push_back(std::move(T));
  }
  return true;
}

// The member names must match those ReadList asks for, or the entries are passed over at the next
// read.
std::string WriteList(const std::string& ADataFolder, const std::vector<TTrashEntry>& AList) {
  TChatJsonWriter W;
  for (const TTrashEntry& T : AList) {
    W.BeginObject();
    W.Member("filename", T.Chat.FileName);
    W.Member("title", T.Chat.Title);
    W.Member("lastModified", T.Chat.LastModified);
    W.Member("stored", T.Stored);
    W.Member("deleted", T.Deleted);
    W.EndObject();
  }
  try {
    WriteFileAtomic(ListPath(ADataFolder), W.Finish(), TFileAccess::Private);
  } catch (const EFileWriteError& E) {
    return std::string("휴지통 목록을 저장하지 못했습니다.\r\n") + E.what();
  }
  return "";
}

std::string Unreadable(const std::string& ADataFolder) {
  return "휴지통 목록을 읽을 수 없어 휴지통을 바꾸지 않았습니다.\r\n[" + ListPath(ADataFolder) +
         "]";
}

// Moves AFrom to ATo with its side file; the chat file's move is the one that must work.
std::string MoveChat(const std::string& AFrom, const std::string& ATo) {
  std::error_code Ec;
  std::filesystem::rename(PathFromUtf8(AFrom), PathFromUtf8(ATo), Ec);
  if (Ec) return "채팅 파일을 옮기지 못했습니다.\r\n[" + AFrom + "]\r\n" + Ec.message();
  // Ec is not looked at after this, so a side file that stays behind does not turn a moved chat
  // into an error.
  if (PathExists(AnswerInfoPath(AFrom)))
    std::filesystem::rename(PathFromUtf8(AnswerInfoPath(AFrom)), PathFromUtf8(AnswerInfoPath(ATo)),
                            Ec);
  return "";
}

// A name in AFolder like AName's that no file has ("NAME-2.json", ...).
std::string FreeNameLike(const std::string& AFolder, const std::string& AName) {
  // For "a.json" the loop tries "a.json", "a-2.json", "a-3.json" and so on. The size test leaves a
  // name that is nothing but ".json" whole.
  std::string Stem = FileNameOfPath(AName);
  if (Stem.size() > 5 && Stem.ends_with(".json")) Stem.resize(Stem.size() - 5);
  for (int N = 1;; ++N) {
    std::string Path =
        JoinPath(AFolder, N == 1 ? Stem + ".json" : Stem + "-" + std::to_string(N) + ".json");
    // The side file's name must be free too, or a leftover one would be paired with the wrong
    // chat.
    if (!PathExists(Path) && !PathExists(AnswerInfoPath(Path))) return Path;
  }
}

long long DayNumber(int AYear, int AMonth, int ADay) {
  // Days from the civil calendar, so no time zone or clock change moves a day.
  AYear -= AMonth <= 2;
  const long long Era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const long long Yoe = AYear - Era * 400;
  // The year is counted from March, so a leap day comes last and shifts no other month. 29
  // February 2024 becomes year 2023, Doy 365 and day 739250; 1 March 2024 has Doy 0 and day
  // 739251, one more.
  const long long Doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  return Era * 146097 + Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
}

}  // namespace

std::string TrashFolderOf(const std::string& ADataFolder) {
  return JoinPath(ADataFolder, kTrashFolderName);
}

std::vector<TTrashEntry> ReadTrash(const std::string& ADataFolder) {
  std::vector<TTrashEntry> List;
  // ReadList may have filled part of the list only on success, but clearing keeps the promise of
  // an empty result on failure.
  if (!ReadList(ADataFolder, List)) List.clear();
  return List;
}

std::string MoveToTrash(const std::string& ADataFolder, const std::string& APath,
                        const TChatFile& AEntry, const std::string& AStamp) {
  std::vector<TTrashEntry> List;
  if (!ReadList(ADataFolder, List)) return Unreadable(ADataFolder);
  const std::string Folder = TrashFolderOf(ADataFolder);
  std::error_code Ec;
  std::filesystem::create_directories(PathFromUtf8(Folder), Ec);
  if (Ec) return "휴지통 폴더를 만들지 못했습니다.\r\n[" + Folder + "]\r\n" + Ec.message();
  const std::string To = FreeNameLike(Folder, APath);
  if (std::string Error = MoveChat(APath, To); !Error.empty()) return Error;
  // Added at the end, which is what keeps the list in order of deletion.
  List.push_back({AEntry, FileNameOfPath(To), AStamp});
  std::string Error = WriteList(ADataFolder, List);
  if (!Error.empty()) MoveChat(To, APath);  // an unlisted file in the trash would be lost
  return Error;
}

std::string RestoreFromTrash(const std::string& ADataFolder, const std::string& AFileName,
                             const std::string& AOldPath, TChatFile& AEntry) {
  std::vector<TTrashEntry> List;
  if (!ReadList(ADataFolder, List)) return Unreadable(ADataFolder);
  // When two entries share a FileName, the first in the list is taken.
  auto It = std::find_if(List.begin(), List.end(),
                         [&](const TTrashEntry& T) { return T.Chat.FileName == AFileName; });
  if (It == List.end()) return "휴지통에 그 채팅이 없습니다.\r\n[" + AFileName + "]";
  const std::string From = JoinPath(TrashFolderOf(ADataFolder), It->Stored);
  // Listed under its old name unless a chat saved since has taken it.
  const bool OldFree = !PathExists(AOldPath) && !PathExists(AnswerInfoPath(AOldPath));
  const std::string To = OldFree ? AOldPath : FreeNameLike(ADataFolder, AOldPath);
  if (std::string Error = MoveChat(From, To); !Error.empty()) return Error;
  // Copied out before the erase, which invalidates It. AEntry is already changed if WriteList then
  // fails, so callers should use it only when the returned text is empty.
  AEntry = It->Chat;
  if (!OldFree) AEntry.FileName = To;
  List.erase(It);
  if (std::string Error = WriteList(ADataFolder, List); !Error.empty()) {
    MoveChat(To, From);  // still listed in the trash: it stays there
    return Error;
  }
  return "";
}

std::string PurgeTrash(const std::string& ADataFolder, const std::tm& ANow, bool AAll) {
  std::vector<TTrashEntry> List;
  if (!ReadList(ADataFolder, List)) return Unreadable(ADataFolder);
  const std::size_t Before = List.size();
  // The predicate deletes files as it runs, once per entry. If the list cannot be written
  // afterwards, the entries remain without files, and the next purge drops them, since removing an
  // absent file is no error.
  std::erase_if(List, [&](const TTrashEntry& T) {
    const int Days = DaysSince(T.Deleted, ANow);
    // Day 30 is still kept: a chat deleted on 1 March stays through 31 March and goes from 1
    // April. A stamp DaysSince cannot read gives -1 and is not kept.
    if (!AAll && Days >= 0 && Days <= kTrashDays) return false;
    const std::string Path = JoinPath(TrashFolderOf(ADataFolder), T.Stored);
    std::error_code Ec;
    std::filesystem::remove(PathFromUtf8(Path), Ec);
    std::filesystem::remove(PathFromUtf8(AnswerInfoPath(Path)), Ec);
    return true;
  });
  // An unchanged list is not written, so purging a data folder without a trash creates nothing.
  return List.size() == Before ? "" : WriteList(ADataFolder, List);
}

int DaysSince(const std::string& AStamp, const std::tm& ANow) {
  // Only the eight date digits are checked and used; the time of day plays no part.
  if (AStamp.size() < 8 ||
      !std::all_of(AStamp.begin(), AStamp.begin() + 8, [](char C) { return C >= '0' && C <= '9'; }))
    return -1;
  const int Y = std::stoi(AStamp.substr(0, 4)), M = std::stoi(AStamp.substr(4, 2)),
            D = std::stoi(AStamp.substr(6, 2));
  // The month must be in range for DayNumber's formula. Days are not checked against the month:
  // "20240231" counts as 2 March 2024.
  if (M < 1 || M > 12 || D < 1 || D > 31) return -1;
  const long long Diff =
      DayNumber(ANow.tm_year + 1900, ANow.tm_mon + 1, ANow.tm_mday) - DayNumber(Y, M, D);
  // A stamp from a later day, as after the clock was set back, gives 0; a negative number would
  // look like an unreadable stamp to PurgeTrash.
  return Diff < 0 ? 0 : static_cast<int>(Diff);
}

}  // namespace kestrill
