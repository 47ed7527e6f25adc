#include "storage/FileVersion.h"

#include <cstring>

#include "core/FileIO.h"
#include "storage/ChatJson.h"

namespace kestrill {

TFileVersion VersionOfBytes(std::string_view ABytes) {
  // Eight bytes a step with a multiply and a fold: a few milliseconds for a chat of megabytes.
  // Not a defence against a forger, only against another writer of the same user.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t H = 0xCBF29CE484222325ull ^ ABytes.size();
  std::size_t I = 0;
  for (; I + 8 <= ABytes.size(); I += 8) {
    std::uint64_t W;
    std::memcpy(&W, ABytes.data() + I, 8);
    H = (H ^ W) * kMul;
    H ^= H >> 29;
  }
  std::uint64_t Tail = 0;
  for (std::size_t K = 0; I + K < ABytes.size(); ++K)
    Tail |= std::uint64_t{static_cast<unsigned char>(ABytes[I + K])} << (8 * K);
  H = (H ^ Tail) * kMul;
  H ^= H >> 32;
  return {true, ABytes.size(), H};
}

std::optional<TFileVersion> ReadFileVersion(const std::string& APath) {
  TFileBytes File = ReadFileUpTo(APath, kMaxChatFileBytes);
  if (File.Status == TReadStatus::Missing) return TFileVersion{};
  if (File.Status != TReadStatus::Ok) return std::nullopt;
  return VersionOfBytes(File.Bytes);
}

bool ChangedSince(const std::optional<TFileVersion>& ABase,
                  const std::optional<TFileVersion>& ANow) {
  if (!ABase || !ANow || !ANow->Exists) return false;
  return *ANow != *ABase;
}

}  // namespace kestrill
