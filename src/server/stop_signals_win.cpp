/*
 * A console handler sets an event, and a watcher thread waiting on it and on a quit event calls
 * the stop function. The handler's state is global, so only one object may live at a time.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "server/StopSignals.h"

namespace kestrill {

namespace {

HANDLE GEvent = nullptr;
std::atomic<int> GSeen{0};

BOOL WINAPI OnConsole(DWORD) {
  // The system calls the handler on a thread of its own, hence the atomic count.
  if (++GSeen > 1) std::_Exit(130);
  SetEvent(GEvent);
  return TRUE;
}

}  // namespace

TStopSignals::TStopSignals(std::function<void()> AStop) : FStop(std::move(AStop)) {
  GEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!GEvent || !Quit) return;
  SetConsoleCtrlHandler(OnConsole, TRUE);
  FWatcher = std::thread([this, Quit] {
    HANDLE Both[2] = {GEvent, Quit};
    // With both events set, the wait reports the lower index, so a pending stop still runs.
    if (WaitForMultipleObjects(2, Both, FALSE, INFINITE) == WAIT_OBJECT_0) FStop();
    // Waits even after a stop, so that Quit is still open when the destructor sets it.
    WaitForSingleObject(Quit, INFINITE);
    CloseHandle(Quit);
  });
  FQuitEvent = Quit;
}

TStopSignals::~TStopSignals() {
  if (!FWatcher.joinable()) return;
  SetEvent(static_cast<HANDLE>(FQuitEvent));
  FWatcher.join();
  SetConsoleCtrlHandler(OnConsole, FALSE);
  CloseHandle(GEvent);
  GEvent = nullptr;
}

}  // namespace kestrill
