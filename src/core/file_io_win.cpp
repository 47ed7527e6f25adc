// Windows form of the file layer: paths are UTF-8 and go to the wide API; a write goes to a
// temporary file beside the target, flushed, then takes the target's name in one step
// (MoveFileExW with write-through); a file another program holds open is reported, never
// half-written; the lock is LockFileEx on a file of its own.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "core/FileIO.h"
#include "core/Guid.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

std::string ErrorText(DWORD AError) { return WinErrorText(AError); }

[[noreturn]] void Fail(const std::string& APath, const char* AStep, DWORD AError) {
  if (AError == ERROR_SHARING_VIOLATION || AError == ERROR_LOCK_VIOLATION || AError == ERROR_ACCESS_DENIED)
    throw EFileWriteError(APath + ": " + AStep + ": 다른 프로그램이 파일을 쓰고 있거나 열어 두었습니다 (" +
                          ErrorText(AError) + ")");
  throw EFileWriteError(APath + ": " + AStep + ": " + ErrorText(AError));
}

TReadStatus StatusOfOpenError(DWORD AError) {
  switch (AError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return TReadStatus::Missing;
    default:
      return TReadStatus::Unreadable;
  }
}

// AHeadOnly: the first ALimit bytes of a file of any size. Otherwise the whole file, refused when
// it holds more than ALimit; never more than ALimit + 1 bytes are read, whatever the file claims.
TFileBytes ReadRegularFile(const std::string& APath, std::uint64_t ALimit, bool AHeadOnly) {
  TFileBytes R;
  const std::wstring Path = WideFromUtf8(APath);
  const DWORD Attributes = GetFileAttributesW(Path.c_str());
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    R.Status = TReadStatus::NotAFile;
    return R;
  }
  // Shared for reading and writing: another program's open file is still read, as on Linux.
  HANDLE H = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) {
    R.Error = static_cast<int>(GetLastError());
    R.Status = StatusOfOpenError(GetLastError());
    return R;
  }
  // A console, a pipe or a device by name is no file.
  if (GetFileType(H) != FILE_TYPE_DISK) {
    CloseHandle(H);
    R.Status = TReadStatus::NotAFile;
    return R;
  }
  LARGE_INTEGER Size{};
  GetFileSizeEx(H, &Size);
  R.Size = static_cast<std::uint64_t>(Size.QuadPart);
  if (!AHeadOnly && R.Size > ALimit) {
    CloseHandle(H);
    R.Status = TReadStatus::TooLarge;
    return R;
  }
  const std::uint64_t Cap = AHeadOnly || ALimit == UINT64_MAX ? ALimit : ALimit + 1;
  R.Bytes.resize(static_cast<std::size_t>(std::min(R.Size, Cap)));
  std::size_t Got = 0;
  while (Got < Cap) {
    if (Got == R.Bytes.size())
      R.Bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(Got + 65536, Cap)));
    DWORD N = 0;
    const DWORD Want = static_cast<DWORD>(std::min<std::size_t>(R.Bytes.size() - Got, 1u << 30));
    if (!ReadFile(H, R.Bytes.data() + Got, Want, &N, nullptr)) {
      R.Error = static_cast<int>(GetLastError());
      CloseHandle(H);
      R.Bytes = std::string();
      R.Status = TReadStatus::Unreadable;
      return R;
    }
    if (N == 0) break;
    Got += N;
  }
  CloseHandle(H);
  R.Bytes.resize(Got);
  if (!AHeadOnly && Got > ALimit) {
    R.Size = std::max<std::uint64_t>(R.Size, Got);
    R.Bytes = std::string();
    R.Status = TReadStatus::TooLarge;
    return R;
  }
  R.Status = TReadStatus::Ok;
  return R;
}

// Writes AContent to a new temporary file beside APath ("NAME.tmpXXXXXX"), flushed to disk and
// closed. Returns its path; on failure nothing is left behind.
std::string WriteTemporary(const std::string& APath, std::string_view AContent) {
  for (int Try = 0;; ++Try) {
    const std::string Tmp = APath + ".tmp" + NewGuid().substr(0, 6);
    HANDLE H = CreateFileW(WideFromUtf8(Tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && Try < 10) continue;
      Fail(APath, "create", GetLastError());
    }
    auto Abandon = [&](const char* AStep) {
      const DWORD Err = GetLastError();
      CloseHandle(H);
      DeleteFileW(WideFromUtf8(Tmp).c_str());
      Fail(APath, AStep, Err);
    };
    std::size_t At = 0;
    while (At < AContent.size()) {
      DWORD N = 0;
      const DWORD Want = static_cast<DWORD>(std::min<std::size_t>(AContent.size() - At, 1u << 30));
      if (!WriteFile(H, AContent.data() + At, Want, &N, nullptr)) Abandon("write");
      At += N;
    }
    if (!FlushFileBuffers(H)) Abandon("flush");
    CloseHandle(H);
    return Tmp;
  }
}

// Temporary files of writes that were killed midway ("NAME.tmpXXXXXX") may hold API keys; they
// are removed when the file is next written. Young ones are left alone: another process may be
// writing the same file right now.
void RemoveLeftovers(const std::string& APath) {
  WIN32_FIND_DATAW Found;
  HANDLE Search = FindFirstFileW(WideFromUtf8(APath + ".tmp??????").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE) return;
  const std::string Folder = APath.substr(0, APath.find_last_of("/\\") + 1);
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  const auto Ticks = [](const FILETIME& T) {
    return (static_cast<std::uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
  };
  do {
    const bool Old = Ticks(Now) - Ticks(Found.ftLastWriteTime) > 10ull * 10000000ull;  // 10 s
    if (Old && !(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileW((WideFromUtf8(Folder) + Found.cFileName).c_str());
  } while (FindNextFileW(Search, &Found));
  FindClose(Search);
}

}  // namespace

TFileBytes ReadFileUpTo(const std::string& APath, std::uint64_t ALimit) {
  return ReadRegularFile(APath, ALimit, /*AHeadOnly=*/false);
}

TFileBytes ReadFileHead(const std::string& APath, std::size_t AHeadBytes) {
  return ReadRegularFile(APath, AHeadBytes, /*AHeadOnly=*/true);
}

std::optional<std::string> ReadFileBytes(const std::string& APath, std::uint64_t ALimit) {
  TFileBytes R = ReadFileUpTo(APath, ALimit);
  if (R.Status == TReadStatus::Ok) return std::move(R.Bytes);
  // Callers that only see nullopt may still ask errno why.
  errno = R.Status == TReadStatus::Missing    ? ENOENT
          : R.Status == TReadStatus::TooLarge ? EFBIG
          : R.Status == TReadStatus::NotAFile ? EINVAL
                                              : EACCES;
  return std::nullopt;
}

// Who may read a file is the folder's business on Windows (the data folder is the user's own):
// AAccess changes nothing here.
void WriteFileAtomic(const std::string& APath, std::string_view AContent, TFileAccess /*AAccess*/) {
  const DWORD Attributes = GetFileAttributesW(WideFromUtf8(APath).c_str());
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DEVICE))
    throw EFileWriteError(APath + ": 일반 파일이 아니어서 덮어쓰지 않습니다.");
  // The move would answer "access denied", which reads as a program holding the file.
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EFileWriteError(APath + ": replace: 같은 이름의 폴더가 있어 파일을 쓰지 못했습니다.");
  RemoveLeftovers(APath);
  const std::string Tmp = WriteTemporary(APath, AContent);
  // A program holding the target open without sharing deletion makes the move fail: the
  // target stays whole and the failure is told. A few tries ride out a virus scanner's glance.
  for (int Try = 0;; ++Try) {
    if (MoveFileExW(WideFromUtf8(Tmp).c_str(), WideFromUtf8(APath).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    const DWORD Err = GetLastError();
    if ((Err == ERROR_SHARING_VIOLATION || Err == ERROR_ACCESS_DENIED) && Try < 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 << Try));
      continue;
    }
    DeleteFileW(WideFromUtf8(Tmp).c_str());
    Fail(APath, "replace", Err);
  }
}

bool WriteFileAtomicNew(const std::string& APath, std::string_view AContent, TFileAccess /*AAccess*/) {
  RemoveLeftovers(APath);
  const std::string Tmp = WriteTemporary(APath, AContent);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken: one step, and of
  // two processes creating one name exactly one succeeds.
  if (MoveFileExW(WideFromUtf8(Tmp).c_str(), WideFromUtf8(APath).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD Err = GetLastError();
  DeleteFileW(WideFromUtf8(Tmp).c_str());
  if (Err == ERROR_ALREADY_EXISTS || Err == ERROR_FILE_EXISTS) return false;
  Fail(APath, "create", Err);
}

TFileLock::TFileLock(const std::string& ALockPath, std::chrono::milliseconds ATimeout) {
  HANDLE H = CreateFileW(WideFromUtf8(ALockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE)
    H = CreateFileW(WideFromUtf8(ALockPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) Fail(ALockPath, "lock", GetLastError());
  FHandle = reinterpret_cast<std::intptr_t>(H);
  // Polled rather than waited for, so that a holder that never lets go costs a failed save
  // instead of a hung window. Each object's own handle: two objects of one process exclude each
  // other too.
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  auto Pause = std::chrono::milliseconds(1);
  for (;;) {
    OVERLAPPED Whole{};
    if (LockFileEx(H, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &Whole))
      return;
    const DWORD Err = GetLastError();
    if (Err != ERROR_LOCK_VIOLATION && Err != ERROR_IO_PENDING) return;  // no locks here: go on unlocked
    if (std::chrono::steady_clock::now() >= Deadline) {
      CloseHandle(H);
      Fail(ALockPath, "lock", Err);
    }
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::milliseconds(16));
  }
}

TFileLock::~TFileLock() { CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }

}  // namespace kestrill
