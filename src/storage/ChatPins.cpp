/*
 * Keeps the pinned chats as a JSON array of objects with a "filename" member. Nothing is cached:
 * each call reads the file anew, and SetChatPinned writes the whole list back when it changes.
 */
#include "storage/ChatPins.h"

#include <algorithm>

#include "core/FileIO.h"
#include "core/Paths.h"
#include "storage/ChatJson.h"

namespace kestrill {
namespace {

std::string PinsPath(const std::string& ADataFolder) {
  return JoinPath(ADataFolder, kChatPinsName);
}

bool ReadPins(const std::string& ADataFolder, std::vector<std::string>& AOut) {
  TJsonFileRead Read = ReadChatJsonFile(PinsPath(ADataFolder));
  // No file counts as an empty list, so the first pin can create it.
  if (Read.Status == TJsonFileStatus::Missing) return true;
  if (Read.Status != TJsonFileStatus::Ok || !Read.Value.is_array()) return false;
  for (const TJson& E : Read.Value) {
    std::string Name;
    // A repeated name keeps its first place: a, b, a reads as a, b.
    if (E.is_object() && ReadStringMember(E, "filename", Name) && !Name.empty() &&
        std::find(AOut.begin(), AOut.end(), Name) == AOut.end())
      AOut.push_back(std::move(Name));
  }
  return true;
}

}  // namespace

std::vector<std::string> ReadChatPins(const std::string& ADataFolder) {
  std::vector<std::string> Pins;
  if (!ReadPins(ADataFolder, Pins)) Pins.clear();
  return Pins;
}

std::string SetChatPinned(const std::string& ADataFolder, const std::string& AFileName,
                          bool APinned) {
  std::vector<std::string> Pins;
  // Stops before the write, which would replace the unreadable file with a new list.
  if (!ReadPins(ADataFolder, Pins))
    return "고정한 채팅 목록을 읽을 수 없어 바꾸지 않았습니다.\r\n[" + PinsPath(ADataFolder) + "]";
  const bool Was = std::find(Pins.begin(), Pins.end(), AFileName) != Pins.end();
  // Pinning a pinned chat neither moves it nor touches the file.
  if (Was == APinned) return "";
  if (APinned)
    Pins.push_back(AFileName);
  else
    std::erase(Pins, AFileName);
  // Removing the last pin still writes a file, holding an empty array.
  TChatJsonWriter W;
  for (const std::string& P : Pins) {
    W.BeginObject();
    W.Member("filename", P);
    W.EndObject();
  }
  try {
    WriteFileAtomic(PinsPath(ADataFolder), W.Finish(), TFileAccess::Private);
  } catch (const EFileWriteError& E) {
    return std::string("고정한 채팅 목록을 저장하지 못했습니다.\r\n") + E.what();
  }
  return "";
}

}  // namespace kestrill
