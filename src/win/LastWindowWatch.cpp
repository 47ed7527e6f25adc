/*
 * Runs a callback once, on a thread of its own, when no window is open and a deadline has passed.
 * Window counts and requests move that deadline under one mutex and wake the thread, which then
 * checks everything again.
 */
#include "win/LastWindowWatch.h"

#include <algorithm>

namespace kestrill {

TLastWindowWatch::TLastWindowWatch(std::chrono::milliseconds AGrace,
                                   std::chrono::milliseconds AFirstWait, std::function<void()> AEnd)
    : FGrace(AGrace),
      FFirstWait(AFirstWait),
      FEnd(std::move(AEnd)),
      FDeadline(TClock::now() + AFirstWait),
      FThread([this] { Watch(); }) {}

TLastWindowWatch::~TLastWindowWatch() {
  {
    std::lock_guard Lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TLastWindowWatch::CountChanged(int AWindows) {
  {
    std::lock_guard Lock(FMutex);
    // Only the drop from open to none starts the grace time; a repeated zero leaves the deadline
    // alone.
    if (FWindows > 0 && AWindows <= 0) FDeadline = TClock::now() + FGrace;
    FWindows = std::max(AWindows, 0);
  }
  FWake.notify_all();
}

void TLastWindowWatch::WindowRequested() {
  {
    std::lock_guard Lock(FMutex);
    // The browser may take its time to start; the program waits for it as for the first one.
    FDeadline = std::max(FDeadline, TClock::now() + FFirstWait);
  }
  FWake.notify_all();
}

bool TLastWindowWatch::Ended() const {
  std::lock_guard Lock(FMutex);
  return FEnded;
}

void TLastWindowWatch::Watch() {
  std::unique_lock Lock(FMutex);
  while (!FStop) {
    if (FWindows > 0) {
      FWake.wait(Lock);
      continue;
    }
    if (TClock::now() < FDeadline) {
      FWake.wait_until(Lock, FDeadline);
      continue;
    }
    FEnded = true;
    // Unlocked first, so that FEnd can call Ended() or CountChanged() without deadlocking on
    // FMutex.
    Lock.unlock();
    FEnd();
    return;
  }
}

}  // namespace kestrill
