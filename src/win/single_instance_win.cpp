#include <windows.h>
// after windows.h
#include <sddl.h>

#include <stdexcept>
#include <string_view>

#include "core/WinText.h"
#include "win/SingleInstance.h"
#include "win/WinFolders.h"

namespace kestrill {

namespace {

constexpr std::string_view kRequest = "window\n";
constexpr std::string_view kAnswer = "ok\n";

std::runtime_error Failure(const std::string& AWhat) {
  return std::runtime_error(AWhat + ": " + WinErrorText(GetLastError()));
}

// Waits for an overlapped call on AHandle: true once it is done, false (cancelled) after AWait
// or when AStop is set.
bool Finish(HANDLE AHandle, OVERLAPPED& AOverlapped, BOOL AStarted, DWORD AWait, HANDLE AStop,
            DWORD* ABytes) {
  if (!AStarted) {
    const DWORD E = GetLastError();
    if (E == ERROR_PIPE_CONNECTED) return true;
    if (E != ERROR_IO_PENDING) return false;
    HANDLE Both[2] = {AOverlapped.hEvent, AStop};
    const DWORD Got = WaitForMultipleObjects(AStop ? 2 : 1, Both, FALSE, AWait);
    if (Got != WAIT_OBJECT_0) {
      CancelIo(AHandle);
      GetOverlappedResult(AHandle, &AOverlapped, ABytes, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(AHandle, &AOverlapped, ABytes, FALSE) != 0;
}

}  // namespace

TSingleInstance::TSingleInstance() : FSid(CurrentUserSid()) {
  // Names in the session's namespace, with the user in them: another user's program (or a
  // fast user switch) has its own.
  FPipe = L"\\\\.\\pipe\\Kestrill-" + FSid;
  const std::wstring Name = L"Local\\Kestrill-" + FSid;
  FMutex = CreateMutexW(nullptr, TRUE, Name.c_str());
  if (!FMutex) throw Failure("Kestrill의 실행 표시를 만들지 못했습니다");
  FOwned = GetLastError() != ERROR_ALREADY_EXISTS;
}

TSingleInstance::~TSingleInstance() {
  if (FOwned) ReleaseMutex(FMutex);
  if (FMutex) CloseHandle(FMutex);
}

bool TSingleInstance::Acquire(std::chrono::milliseconds AWait) {
  if (FOwned) return true;
  const DWORD Got = WaitForSingleObject(FMutex, static_cast<DWORD>(AWait.count()));
  // Abandoned: the other one ended without letting go; it is gone all the same.
  FOwned = Got == WAIT_OBJECT_0 || Got == WAIT_ABANDONED;
  return FOwned;
}

bool AskForWindow(const std::wstring& APipe, std::chrono::milliseconds AWait) {
  const ULONGLONG End = GetTickCount64() + static_cast<ULONGLONG>(AWait.count());
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  // The running program may be between two answers, or still making its pipe.
  while (Pipe == INVALID_HANDLE_VALUE) {
    Pipe = CreateFileW(APipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (Pipe != INVALID_HANDLE_VALUE) break;
    const ULONGLONG Now = GetTickCount64();
    if (Now >= End) return false;
    const DWORD Left = static_cast<DWORD>(End - Now);
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(APipe.c_str(), Left);
    } else {
      Sleep(Left < 100 ? Left : 100);  // no pipe yet: nothing to wait on but time
    }
  }
  DWORD Done = 0;
  bool Ok = WriteFile(Pipe, kRequest.data(), static_cast<DWORD>(kRequest.size()), &Done, nullptr) &&
            Done == kRequest.size();
  char Answer[8] = {};
  Ok = Ok && ReadFile(Pipe, Answer, sizeof Answer, &Done, nullptr) &&
       std::string_view(Answer, Done) == kAnswer;
  CloseHandle(Pipe);
  return Ok;
}

TWindowRequests::TWindowRequests(const std::wstring& APipe, std::function<void()> AOpenWindow)
    : FOpenWindow(std::move(AOpenWindow)) {
  // This user alone may open it (no one else, not even an administrator's other programs).
  const std::wstring Sddl = L"D:P(A;;GA;;;" + CurrentUserSid() + L")";
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl.c_str(), SDDL_REVISION_1,
                                                            &Descriptor, nullptr))
    throw Failure("Kestrill의 창 요청 통로를 만들지 못했습니다");
  SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
  // The first instance: a pipe of that name made by someone else first is refused, not joined.
  FPipe = CreateNamedPipeW(
      APipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
      &Attributes);
  LocalFree(Descriptor);
  if (FPipe == INVALID_HANDLE_VALUE) {
    FPipe = nullptr;
    throw Failure("Kestrill의 창 요청 통로를 만들지 못했습니다");
  }
  FStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FStop) {
    CloseHandle(FPipe);
    throw Failure("Kestrill의 창 요청 통로를 만들지 못했습니다");
  }
  FThread = std::thread([this] { Serve(); });
}

TWindowRequests::~TWindowRequests() {
  SetEvent(FStop);
  FThread.join();
  CloseHandle(FStop);
  CloseHandle(FPipe);
}

void TWindowRequests::Serve() {
  HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!Event) return;
  while (WaitForSingleObject(FStop, 0) != WAIT_OBJECT_0) {
    OVERLAPPED Connect{};
    Connect.hEvent = Event;
    ResetEvent(Event);
    DWORD Bytes = 0;
    if (!Finish(FPipe, Connect, ConnectNamedPipe(FPipe, &Connect), INFINITE, FStop, &Bytes)) {
      DisconnectNamedPipe(FPipe);
      continue;
    }
    // A caller that connects and says nothing is let go after a while.
    char Got[16] = {};
    OVERLAPPED Read{};
    Read.hEvent = Event;
    ResetEvent(Event);
    const bool Asked = Finish(FPipe, Read, ReadFile(FPipe, Got, sizeof Got, nullptr, &Read), 2000,
                              FStop, &Bytes) &&
                       std::string_view(Got, Bytes) == kRequest;
    if (Asked) {
      FOpenWindow();
      OVERLAPPED Write{};
      Write.hEvent = Event;
      ResetEvent(Event);
      Finish(FPipe, Write,
             WriteFile(FPipe, kAnswer.data(), static_cast<DWORD>(kAnswer.size()), nullptr, &Write),
             2000, FStop, &Bytes);
      // Disconnecting drops what the caller has not read yet: wait until it has closed its end
      // (a read that then fails), for a while.
      OVERLAPPED Close{};
      Close.hEvent = Event;
      ResetEvent(Event);
      Finish(FPipe, Close, ReadFile(FPipe, Got, sizeof Got, nullptr, &Close), 2000, FStop, &Bytes);
    }
    DisconnectNamedPipe(FPipe);
  }
  CloseHandle(Event);
}

}  // namespace kestrill
