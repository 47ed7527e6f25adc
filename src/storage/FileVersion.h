// Which version of a chat file a process last saw: enough to tell, under the data folder's
// lock, whether another process (a second window, kestrill-cli) rewrote the chat since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrill {

// The file's size and a hash of its bytes. The content is compared rather than the time of the
// last write: two writes within one tick of a coarse clock (FAT, some Windows shares) look
// alike by time, and a file put back by a copy keeps an old one.
struct TFileVersion {
  bool Exists = false;
  std::uint64_t Size = 0;
  std::uint64_t Hash = 0;
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};

TFileVersion VersionOfBytes(std::string_view ABytes);

// The version of the file at APath as it is now; {Exists = false} when there is none, nullopt
// when it is there but cannot be read whole (not a file, too large, refused).
std::optional<TFileVersion> ReadFileVersion(const std::string& APath);

// Whether a save must leave the chat file alone because someone else wrote it since ABase, the
// version this process read or wrote last (nullopt: none known, so nothing to hold against the
// file). A file gone since does not count: the chat goes on here and is written again. Nor does
// one that cannot be read now (ANow nullopt: a folder or a device in its place, a refused
// read): no other chat can be told from it, and the write meets the same obstacle and says so.
bool ChangedSince(const std::optional<TFileVersion>& ABase,
                  const std::optional<TFileVersion>& ANow);

}  // namespace kestrill
