/*
 * Reads small ZIP archives held in memory. ListZip finds the end record, walks the central
 * directory it points to and returns the file entries that pass its checks; ReadZipEntry then
 * takes one of these entries with the same archive bytes and returns its contents. The size limits
 * are applied in ListZip alone, and ReadZipEntry allocates by the entry's stated size, so entries
 * should come from ListZip. Every refusal goes through Fail, which throws EZipError.
 */
#include "tools/ZipArchive.h"

#include <zlib.h>

#include <algorithm>

namespace kestrill {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

// Little-endian, with no bounds check: the caller must know that both bytes exist. The 32-bit
// result lets U32 shift the upper half by 16 without overflowing a signed int.
std::uint32_t U16(std::string_view A, std::size_t At) {
  return static_cast<unsigned char>(A[At]) | static_cast<unsigned char>(A[At + 1]) << 8;
}

std::uint32_t U32(std::string_view A, std::size_t At) { return U16(A, At) | U16(A, At + 2) << 16; }

[[noreturn]] void Fail(const std::string& AWhat) { throw EZipError("압축 파일 오류: " + AWhat); }

// Where the end record starts: it is the last 22 bytes unless a comment follows it.
std::size_t FindEnd(std::string_view A) {
  if (A.size() < kEndSize) Fail("파일이 너무 짧습니다.");
  // A comment's length is a 16-bit field, so the record cannot start further back than 22 + 65,535
  // bytes from the end.
  const std::size_t Lowest = A.size() > kEndSize + 0xFFFF ? A.size() - kEndSize - 0xFFFF : 0;
  // Searches backwards from the last possible place. The comment length must also reach exactly to
  // the end of the file, so a stray signature inside a comment is normally passed over: in a
  // 100-byte file with a 5-byte comment the record is at 73, as 73 + 22 + 5 = 100.
  for (std::size_t At = A.size() - kEndSize + 1; At-- > Lowest;)
    if (U32(A, At) == kEndSignature && At + kEndSize + U16(A, At + 20) == A.size()) return At;
  Fail("ZIP 형식이 아닙니다.");
}

// A name we can use as it is: relative, no parent steps, no drive, no control characters.
bool PlainName(std::string_view AName) {
  if (AName.empty() || AName.size() > 255 || AName.front() == '/' || AName.front() == '\\')
    return false;
  for (unsigned char C : AName)
    if (C < 0x20 || C == ':' || C == '\\') return false;
  std::size_t Start = 0;
  // Checks whole path parts, so "a/../b" is refused while "a..b" passes. The "<=" lets a name
  // ending in "/" yield one last empty part before Start moves past the end.
  while (Start <= AName.size()) {
    std::size_t Slash = AName.find('/', Start);
    if (Slash == std::string_view::npos) Slash = AName.size();
    const std::string_view Part = AName.substr(Start, Slash - Start);
    if (Part == "..") return false;
    Start = Slash + 1;
  }
  return true;
}

}  // namespace

// An archive without entries begins directly with its end record, hence the second signature.
bool LooksLikeZip(std::string_view ABytes) {
  return ABytes.size() >= 4 &&
         (U32(ABytes, 0) == kLocalSignature || U32(ABytes, 0) == kEndSignature);
}

std::vector<TZipEntry> ListZip(std::string_view A, const TZipLimits& ALimits) {
  const std::size_t End = FindEnd(A);
  if (U16(A, End + 4) != 0 || U16(A, End + 6) != 0) Fail("여러 조각으로 나뉜 압축 파일입니다.");
  const std::uint32_t Count = U16(A, End + 10);
  // Held in 64 bits so that the sum of the two 32-bit fields cannot wrap in the range check below.
  const std::uint64_t DirSize = U32(A, End + 12), DirOffset = U32(A, End + 16);
  if (Count == 0xFFFF || DirSize == 0xFFFFFFFF || DirOffset == 0xFFFFFFFF)
    Fail("ZIP64 형식은 읽지 않습니다.");
  if (Count > ALimits.MaxEntries) Fail("파일이 너무 많습니다 (" + std::to_string(Count) + "개).");
  if (DirOffset + DirSize > End) Fail("목록 위치가 파일 밖을 가리킵니다.");

  std::vector<TZipEntry> Entries;
  std::uint64_t Total = 0;
  std::size_t At = DirOffset;
  for (std::uint32_t I = 0; I < Count; ++I) {
    // The fixed 46 bytes must fit in the directory before any field is read; the variable lengths
    // are checked once they are known.
    if (At + kCentralSize > DirOffset + DirSize || U32(A, At) != kCentralSignature)
      Fail("목록이 손상되었습니다.");
    TZipEntry E;
    const std::uint32_t Flags = U16(A, At + 8);
    E.Method = static_cast<std::uint16_t>(U16(A, At + 10));
    E.Crc = U32(A, At + 16);
    E.CompressedSize = U32(A, At + 20);
    E.Size = U32(A, At + 24);
    const std::size_t NameLen = U16(A, At + 28), ExtraLen = U16(A, At + 30),
                      CommentLen = U16(A, At + 32);
    E.LocalOffset = U32(A, At + 42);
    if (At + kCentralSize + NameLen + ExtraLen + CommentLen > DirOffset + DirSize)
      Fail("목록이 손상되었습니다.");
    E.Name.assign(A.substr(At + kCentralSize, NameLen));
    At += kCentralSize + NameLen + ExtraLen + CommentLen;
    if (Flags & 1) Fail("암호가 걸린 파일이 있습니다.");
    if (E.Method != 0 && E.Method != 8) Fail("지원하지 않는 압축 방식입니다.");
    if (!PlainName(E.Name)) Fail("허용되지 않는 파일 이름이 있습니다.");
    // Must follow PlainName, which refuses the empty name that back() could not take. Folders
    // count towards MaxEntries but not towards the total size.
    if (E.Name.back() == '/') continue;  // a folder holds nothing to read
    if (E.CompressedSize == 0xFFFFFFFF || E.Size == 0xFFFFFFFF || E.LocalOffset == 0xFFFFFFFF)
      Fail("ZIP64 형식은 읽지 않습니다.");
    if (E.Size > ALimits.MaxEntrySize)
      Fail("파일 하나가 너무 큽니다 (" + std::to_string(E.Size) + " 바이트).");
    // Adds up stated sizes; ReadZipEntry later holds each entry to its own.
    Total += E.Size;
    if (Total > ALimits.MaxTotalSize) Fail("풀어낸 크기가 너무 큽니다.");
    // The data must lie before the directory: an entry pointing into it or past it is forged.
    if (E.LocalOffset + kLocalSize + E.CompressedSize > DirOffset)
      Fail("파일 위치가 잘못되었습니다.");
    Entries.push_back(std::move(E));
  }
  return Entries;
}

std::string ReadZipEntry(std::string_view A, const TZipEntry& E) {
  if (E.LocalOffset + kLocalSize > A.size() || U32(A, E.LocalOffset) != kLocalSignature)
    Fail("파일 머리가 손상되었습니다.");
  // The local header has its own name and extra lengths, which may differ from the directory's, so
  // the data's start is worked out from here and its end checked again.
  const std::uint64_t Start =
      E.LocalOffset + kLocalSize + U16(A, E.LocalOffset + 26) + U16(A, E.LocalOffset + 28);
  if (Start + E.CompressedSize > A.size()) Fail("파일 자료가 잘렸습니다.");
  const std::string_view Data = A.substr(Start, E.CompressedSize);

  std::string Out;
  if (E.Method == 0) {
    if (E.CompressedSize != E.Size) Fail("파일 크기가 맞지 않습니다.");
    Out.assign(Data);
  } else {
    z_stream Z{};
    // Negative window bits select raw deflate, because ZIP entries carry no zlib header.
    if (inflateInit2(&Z, -MAX_WBITS) != Z_OK) Fail("압축을 풀 수 없습니다.");
    // One byte more than stated: an entry that inflates past its size is caught there.
    Out.resize(static_cast<std::size_t>(E.Size) + 1);
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    int Rc = Z_OK;
    std::size_t InLeft = Data.size(), OutLeft = Out.size();
    while (Rc == Z_OK) {
      // zlib counts in 32-bit uInt, so input and output are offered in pieces of at most 1 GiB. It
      // advances next_in and next_out itself; only the two counts are set anew.
      const uInt In = static_cast<uInt>(std::min<std::size_t>(InLeft, 1u << 30));
      const uInt Room = static_cast<uInt>(std::min<std::size_t>(OutLeft, 1u << 30));
      Z.avail_in = In;
      Z.avail_out = Room;
      Rc = inflate(&Z, Z_NO_FLUSH);
      InLeft -= In - Z.avail_in;
      OutLeft -= Room - Z.avail_out;
      if (Rc == Z_OK && Z.avail_out == Room && Z.avail_in == In) Rc = Z_BUF_ERROR;  // stuck
      // A full buffer before the stream's end means more data than stated. For a stated size of 10
      // the buffer holds 11, so a matching entry ends with OutLeft at 1.
      if (OutLeft == 0 && Rc == Z_OK) Rc = Z_BUF_ERROR;
    }
    const std::size_t Produced = Out.size() - OutLeft;
    // Comes before the checks because Fail throws and would skip it.
    inflateEnd(&Z);
    if (Rc != Z_STREAM_END) {
      if (OutLeft == 0) Fail("파일이 적힌 크기보다 크게 풀립니다.");
      Fail("압축 자료가 손상되었습니다.");
    }
    if (Produced != E.Size) Fail("파일 크기가 맞지 않습니다.");
    Out.resize(Produced);
  }
  // Covers stored and inflated entries alike. For an empty entry the loop does not run and the sum
  // stays 0, the CRC of no data.
  uLong Sum = crc32(0L, Z_NULL, 0);
  for (std::size_t At = 0; At < Out.size(); At += 1u << 30) {
    const std::size_t Piece = std::min<std::size_t>(Out.size() - At, 1u << 30);
    Sum = crc32(Sum, reinterpret_cast<const Bytef*>(Out.data() + At), static_cast<uInt>(Piece));
  }
  if (Sum != E.Crc) Fail("파일 검사합이 맞지 않습니다.");
  return Out;
}

}  // namespace kestrill
