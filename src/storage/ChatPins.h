// The chats pinned to the top of the list: a small file beside the catalogue, one object per
// pinned chat, so the catalogue's own layout stays as other versions read it.
#pragma once

#include <string>
#include <vector>

namespace kestrill {

inline constexpr char kChatPinsName[] = "ChatPins.json";

// The pinned chats' file names (as the catalogue lists them), in the order they were pinned;
// empty when the file is missing or cannot be read.
std::vector<std::string> ReadChatPins(const std::string& ADataFolder);

// Pins or unpins AFileName (under the catalogue's lock, taken by the caller, so two processes
// pinning at once both count). A pins file that cannot be read is left as it is. The Korean
// error text, empty on success.
std::string SetChatPinned(const std::string& ADataFolder, const std::string& AFileName,
                          bool APinned);

}  // namespace kestrill
