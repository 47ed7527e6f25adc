// Windows form of the terminal's interrupts: the console runs its control handler on a thread of
// its own, so the handler may set events and cancel a blocked console read directly; a watcher
// thread wakes the shell and ends the program on an insistent second interrupt, as on Linux.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <stdexcept>

#include "cli/TerminalInterrupt.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

// The statuses a shell reports for the POSIX signals these stand for (SIGINT, SIGHUP).
constexpr int kClosedExit = 129;
// The console gives a program this long after its close before it ends the program anyway;
// this program waits no longer than that.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<int> GInterrupts{0};
std::atomic<int> GFirstStatus{0};
std::atomic<HANDLE> GLatch{nullptr};
std::atomic<HANDLE> GAgain{nullptr};
// The thread blocked in a console read, if any: an interrupt cancels its read.
std::atomic<HANDLE> GReader{nullptr};

BOOL WINAPI OnControl(DWORD AType) {
  if (AType != CTRL_C_EVENT && AType != CTRL_BREAK_EVENT && AType != CTRL_CLOSE_EVENT) return FALSE;
  const bool Closed = AType == CTRL_CLOSE_EVENT;
  int None = 0;
  GFirstStatus.compare_exchange_strong(None, Closed ? kClosedExit : kInterruptedExit);
  if (GInterrupts.fetch_add(1) > 0) {
    if (HANDLE Again = GAgain.load()) SetEvent(Again);
  } else {
    if (HANDLE Latch = GLatch.load()) SetEvent(Latch);
    if (HANDLE Reader = GReader.load()) CancelSynchronousIo(Reader);
  }
  // Returning from a close ends the program at once. This thread waits instead while the main
  // thread ends and saves the turn, ends commands and servers, and exits (which ends this thread
  // too), up to the time the console allows.
  if (Closed) Sleep(kCloseWaitMs);
  return TRUE;
}

// Token handed out as the "descriptor" of the live watch's Ctrl+C.
constexpr int kWatchToken = 1;

}  // namespace

TInterruptWatch::TInterruptWatch(std::function<void()> AWake) {
  FLatch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FAgain = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FLatch || !FQuit || !FAgain) {
    for (void* H : {FLatch, FQuit, FAgain})
      if (H) CloseHandle(H);
    throw std::runtime_error("Ctrl+C를 받을 이벤트를 만들 수 없습니다.");
  }
  GInterrupts = 0;
  GFirstStatus = 0;
  GLatch = FLatch;
  GAgain = FAgain;
  FWatcher = std::thread([this, Wake = std::move(AWake)] { Watch(Wake); });
  SetConsoleCtrlHandler(OnControl, TRUE);
}

TInterruptWatch::~TInterruptWatch() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  SetEvent(FQuit);
  FWatcher.join();
  GLatch = nullptr;
  GAgain = nullptr;
  CloseHandle(FLatch);
  CloseHandle(FQuit);
  CloseHandle(FAgain);
}

bool TInterruptWatch::Interrupted() const { return GInterrupts.load() > 0; }

int TInterruptWatch::ExitStatus() const {
  const int First = GFirstStatus.load();
  return First > 0 ? First : kInterruptedExit;
}

int TInterruptWatch::InterruptedFd() const { return kWatchToken; }

void TInterruptWatch::Watch(std::function<void()> AWake) {
  bool Woken = false;
  for (;;) {
    // The latch is looked at before the others: two quick interrupts may both be set by the time
    // this thread runs, and the main thread must start the clean-up the second one waits for.
    if (!Woken && WaitForSingleObject(FLatch, 0) == WAIT_OBJECT_0) {
      Woken = true;  // the latch stays set; one wake-up is all the shell needs
      AWake();
    }
    HANDLE Events[3] = {FQuit, FAgain, FLatch};
    const DWORD Count = Woken ? 2 : 3;
    const DWORD Which = WaitForMultipleObjects(Count, Events, FALSE, INFINITE);
    if (Which == WAIT_OBJECT_0) return;
    if (Which == WAIT_OBJECT_0 + 1) {
      if (!Woken && WaitForSingleObject(FLatch, 0) == WAIT_OBJECT_0) {
        Woken = true;
        AWake();
      }
      // The user insists: the first interrupt's clean-up gets a bounded moment, then we go.
      if (WaitForSingleObject(FQuit, kSecondInterruptGraceMs) == WAIT_OBJECT_0) return;
      ExitProcess(static_cast<UINT>(ExitStatus()));
    }
    if (Which == WAIT_OBJECT_0 + 2) continue;  // woken at the top of the loop
    return;  // a wait that failed: nothing more can be watched
  }
}

std::optional<std::string> ReadLineUnlessInterrupted(int AInput, int AInterruptFd) {
  const HANDLE In = reinterpret_cast<HANDLE>(_get_osfhandle(AInput));
  if (In == INVALID_HANDLE_VALUE) return std::nullopt;
  auto Interrupted = [&] {
    HANDLE Latch = GLatch.load();
    return AInterruptFd != -1 && Latch && WaitForSingleObject(Latch, 0) == WAIT_OBJECT_0;
  };
  HANDLE Self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &Self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  std::string Line;
  std::optional<std::string> Result;
  for (;;) {
    if (Interrupted()) break;
    if (AInterruptFd != -1) GReader = Self;
    char Buf[256];
    DWORD N = 0;
    const BOOL Ok = ReadFile(In, Buf, sizeof Buf, &N, nullptr);
    GReader = nullptr;
    // An interrupt during the read ends it empty or cancelled.
    if (!Ok || N == 0 || Interrupted()) break;
    Line.append(Buf, N);
    if (auto End = Line.find('\n'); End != std::string::npos) {
      Line.resize(End);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      Result = std::move(Line);
      break;
    }
  }
  if (Self) CloseHandle(Self);
  return Result;
}

bool IsTerminal(int AFd) {
  const HANDLE H = reinterpret_cast<HANDLE>(_get_osfhandle(AFd));
  DWORD Mode = 0;
  return H != INVALID_HANDLE_VALUE && GetConsoleMode(H, &Mode) != 0;
}

std::vector<std::string> TerminalArguments(int AArgc, char** AArgv) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  int Count = 0;
  LPWSTR* Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (!Wide) return std::vector<std::string>(AArgv + (AArgc > 0 ? 1 : 0), AArgv + AArgc);
  std::vector<std::string> Out;
  for (int I = 1; I < Count; ++I) Out.push_back(Utf8FromWide(Wide[I]));
  LocalFree(Wide);
  return Out;
}

}  // namespace kestrill
