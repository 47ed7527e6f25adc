// The trash: deleted chats wait in a folder of the data folder for 30 days before they go for
// good, listed in a small file of their own there. The catalogue and the chat files keep their
// layout; a data folder without a trash simply has nothing in it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "core/ChatTypes.h"

namespace kestrill {

inline constexpr char kTrashFolderName[] = "휴지통";
inline constexpr char kTrashListName[] = "TrashList.json";
inline constexpr int kTrashDays = 30;

struct TTrashEntry {
  TChatFile Chat;       // the catalogue entry as it was listed (its FileName as the list had it)
  std::string Stored;   // the file's name inside the trash folder
  std::string Deleted;  // "yyyymmddhhnnss", local time of the delete
};

std::string TrashFolderOf(const std::string& ADataFolder);

// What the trash holds, oldest delete first; empty when there is no trash (or its list cannot
// be read: then nothing is ever written over it, see WriteTrash).
std::vector<TTrashEntry> ReadTrash(const std::string& ADataFolder);

// The rest of these run under the catalogue's lock, taken by the caller, so that two processes
// never move the same chat at once. Each returns the Korean error text, empty on success.

// Moves the chat file APath (and its side file of answer lines) into the trash as AEntry.
std::string MoveToTrash(const std::string& ADataFolder, const std::string& APath,
                        const TChatFile& AEntry, const std::string& AStamp);
// Moves the trashed chat listed as AFileName back to AOldPath (the file it was, in the data
// folder) when that is free, else to a free name beside it. AEntry gets the entry to list (its
// FileName the name it now has; title and time as before the delete).
std::string RestoreFromTrash(const std::string& ADataFolder, const std::string& AFileName,
                             const std::string& AOldPath, TChatFile& AEntry);
// Deletes for good the chats deleted more than kTrashDays days before ANow (all with AAll).
std::string PurgeTrash(const std::string& ADataFolder, const std::tm& ANow, bool AAll = false);

// Whole days from the time stamp AStamp ("yyyymmddhhnnss") to ANow's day; -1 when unreadable.
int DaysSince(const std::string& AStamp, const std::tm& ANow);

}  // namespace kestrill
