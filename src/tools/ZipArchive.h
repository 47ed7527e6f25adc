// The few ZIP files DART sends (its company list, a filing's documents): the entries listed from
// the central directory and one entry inflated, every size and offset checked against the
// archive itself and the caller's limits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrill {

// What() is a Korean sentence saying what was wrong with the archive.
class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TZipEntry {
  std::string Name;
  std::uint16_t Method = 0;  // 0 stored, 8 deflated
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t Size = 0;  // what the archive says the entry inflates to
  std::uint64_t LocalOffset = 0;
};

struct TZipLimits {
  std::size_t MaxEntries = 256;
  std::uint64_t MaxEntrySize = std::uint64_t{128} << 20;  // one entry, inflated
  std::uint64_t MaxTotalSize = std::uint64_t{256} << 20;  // all entries together, as stated
};

// The archive's entries in directory order. Throws EZipError for anything but a plain,
// unencrypted, single-disk archive whose entries are stored or deflated, lie inside the archive
// and have plain relative names within the limits.
std::vector<TZipEntry> ListZip(std::string_view AArchive, const TZipLimits& ALimits = {});

// The entry's bytes, never more than its stated size: an entry that inflates to more or less,
// or whose checksum differs, throws EZipError.
std::string ReadZipEntry(std::string_view AArchive, const TZipEntry& AEntry);

// Whether ABytes start like a ZIP archive.
bool LooksLikeZip(std::string_view ABytes);

}  // namespace kestrill
